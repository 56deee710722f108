#include <gtest/gtest.h>

#include <fstream>

#include "collector/ScratchFolder.h"
#include "mqtt/JournalTail.h"
#include "recording/JournalIo.h"
#include "recording/JournalWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// A journal of a small ring, written as DeviceJournals writes one.
class SmallJournal {
  public:
    SmallJournal(const std::string& path, uint32_t capacity) : path_(path) {
        writer_ =
            std::make_unique<JournalWriter>(std::move(*openJournalFile(path)), capacity, "sn1");
        writer_->open(Clock::now());
    }
    // Samples whose pressure is their own sequence number.
    void append(int count) {
        for (int k = 0; k < count; ++k) {
            JournalSample s;
            s.utcSeconds = 1'800'000'000 + static_cast<int64_t>(next_);
            s.pressure = static_cast<float>(next_);
            s.temperature = 20.0f;
            s.device = 1;
            s.address = 1;
            writer_->append(s, Clock::now());
            ++next_;
        }
    }
    void clear() { writer_->clear(Clock::now()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::unique_ptr<JournalWriter> writer_;
    uint64_t next_ = 0;
};

std::vector<uint64_t> readAll(JournalTail& tail, size_t most = 1000) {
    std::vector<uint64_t> got;
    tail.read(most, [&got](const JournalSample& s) {
        EXPECT_EQ(s.pressure, static_cast<float>(s.sequence));
        got.push_back(s.sequence);
    });
    return got;
}

std::vector<uint64_t> range(uint64_t first, uint64_t last) {
    std::vector<uint64_t> r;
    for (uint64_t s = first; s <= last; ++s) {
        r.push_back(s);
    }
    return r;
}

}  // namespace

TEST(JournalTail, ReadsOnAsTheWriterWrites) {
    ScratchFolder folder;
    JournalTail tail(folder.file("sn1.vornj"));
    EXPECT_TRUE(readAll(tail).empty());  // no journal yet
    SmallJournal journal(folder.file("sn1.vornj"), 8);
    EXPECT_TRUE(readAll(tail).empty());
    journal.append(5);
    EXPECT_EQ(readAll(tail, 3), range(0, 2));
    EXPECT_EQ(readAll(tail), range(3, 4));
    EXPECT_TRUE(readAll(tail).empty());
    // Across the end of the ring.
    journal.append(6);
    EXPECT_EQ(readAll(tail), range(5, 10));
    EXPECT_EQ(tail.position(), 11u);
    EXPECT_EQ(tail.skipped(), 0u);
    EXPECT_TRUE(tail.holds(10));
    EXPECT_FALSE(tail.holds(2));  // written over by 10
    EXPECT_EQ(tail.oldest(), 3u);
}

TEST(JournalTail, AReaderARingBehindSkipsWhatIsGone) {
    ScratchFolder folder;
    SmallJournal journal(folder.file("sn1.vornj"), 8);
    journal.append(20);  // 12..19 are kept
    JournalTail tail(journal.path());
    tail.seek(2);
    EXPECT_EQ(readAll(tail), range(12, 19));
    EXPECT_EQ(tail.skipped(), 10u);
}

// Emptied while the reader was behind: it goes on with the first sample
// written after, without waiting on the cleared ones or counting them lost.
TEST(JournalTail, AReaderBehindAClearGoesOnAfterIt) {
    ScratchFolder folder;
    SmallJournal journal(folder.file("sn1.vornj"), 64);
    journal.append(40);
    JournalTail tail(journal.path());
    EXPECT_EQ(readAll(tail, 10), range(0, 9));
    journal.clear();
    EXPECT_TRUE(readAll(tail).empty());
    journal.append(3);
    EXPECT_EQ(readAll(tail), range(40, 42));
    EXPECT_EQ(tail.skipped(), 0u);
}

TEST(JournalTail, ADamagedRecordIsSkippedNotWaitedFor) {
    ScratchFolder folder;
    SmallJournal journal(folder.file("sn1.vornj"), 16);
    journal.append(6);
    {
        std::fstream file(journal.path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(journalSlotOffset(2, 16) + 10));
        file.put('\x55');
    }
    JournalTail tail(journal.path());
    EXPECT_EQ(readAll(tail), (std::vector<uint64_t>{0, 1, 3, 4, 5}));
    EXPECT_EQ(tail.skipped(), 1u);
    EXPECT_FALSE(tail.holds(2));
}

TEST(JournalTail, ADamagedNewestRecordIsWaitedFor) {
    ScratchFolder folder;
    SmallJournal journal(folder.file("sn1.vornj"), 16);
    journal.append(6);
    {
        // As a write under way looks to a reader.
        std::fstream file(journal.path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(journalSlotOffset(5, 16) + 10));
        file.put('\x55');
    }
    JournalTail tail(journal.path());
    EXPECT_EQ(readAll(tail), range(0, 4));
    EXPECT_TRUE(readAll(tail).empty());
    EXPECT_EQ(tail.position(), 5u);
    EXPECT_EQ(tail.skipped(), 0u);
}

TEST(JournalTail, ReadsABacklogInBoundedSteps) {
    ScratchFolder folder;
    SmallJournal journal(folder.file("sn1.vornj"), 4096);
    journal.append(3000);
    JournalTail tail(journal.path());
    std::vector<uint64_t> all;
    while (true) {
        const std::vector<uint64_t> got = readAll(tail, 100);
        if (got.empty()) {
            break;
        }
        EXPECT_LE(got.size(), 100u);
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_EQ(all, range(0, 2999));
}
