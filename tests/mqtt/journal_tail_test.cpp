#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>

#include "mqtt/AckedPositions.h"
#include "mqtt/JournalTail.h"
#include "recording/JournalIo.h"
#include "recording/JournalWriter.h"
#include "support/ScratchFolder.h"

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

namespace {

// Samples 0..before-1, then a restart that numbers from `restartAt` and
// `after` samples more, as a writer above a stored mark leaves them.
void writeWithASkip(const std::string& path, uint32_t capacity, uint64_t before, uint64_t restartAt,
                    uint64_t after) {
    const auto write = [&](uint64_t numberFrom, uint64_t count) {
        JournalWriter writer(std::move(*openJournalFile(path)), capacity, "sn1");
        writer.numberFrom(numberFrom);
        writer.open(Clock::now());
        for (uint64_t k = 0; k < count; ++k) {
            JournalSample s;
            s.utcSeconds = 1'800'000'000 + static_cast<int64_t>(writer.nextSequence());
            s.pressure = static_cast<float>(writer.nextSequence());
            s.temperature = 20.0f;
            writer.append(s, Clock::now());
        }
    };
    write(0, before);
    write(restartAt, after);
}

std::vector<uint64_t> readThrough(JournalTail& tail) {
    std::vector<uint64_t> got;
    while (tail.read(100, [&got](const JournalSample& s) { got.push_back(s.sequence); }) > 0) {
    }
    return got;
}

}  // namespace

// A journal read without the mark its writer numbered above (copied away
// from its positions, or they were lost): the reader goes on after the
// skipped numbers, and does not count them lost.
TEST(JournalTail, NumbersSkippedByARestartAreSteppedOverWithoutAMark) {
    struct Case {
        const char* what;
        uint32_t capacity;
        uint64_t before;
        uint64_t restartAt;
    };
    const Case cases[] = {
        {"in the first round of the ring", 4096, 3, 257},
        {"a whole lead and more", 4096, 10, 10 + 3 * kHighWaterLead},
        {"over the ring's end", 600, 500, 757},
        {"on a ring gone round", 300, 1000, 1100},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        const std::string path = folder.file("sn1.vornj");
        writeWithASkip(path, c.capacity, c.before, c.restartAt, 4);
        JournalTail tail(path);
        tail.seek(c.before - 3);
        // The gap the restart wrote, then the four samples.
        std::vector<uint64_t> expected = range(c.before - 3, c.before - 1);
        const std::vector<uint64_t> after = range(c.restartAt, c.restartAt + 4);
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_EQ(readThrough(tail), expected) << c.what;
        EXPECT_EQ(tail.skipped(), 0u) << c.what;
    }
}

namespace {

// The journal's file, with something done once right after a given slot
// was read alone (as the reader looks at the slot it stopped at).
class SlotHookSource : public JournalSource {
  public:
    SlotHookSource(std::unique_ptr<JournalSource> file, uint64_t offset, std::function<void()> hook)
        : file_(std::move(file)), offset_(offset), hook_(std::move(hook)) {}
    uint64_t size() const override { return file_->size(); }
    size_t read(uint64_t offset, uint8_t* out, size_t n) const override {
        const size_t got = file_->read(offset, out, n);
        if (offset == offset_ && n == kJournalRecordSize && hook_) {
            std::exchange(hook_, {})();
        }
        return got;
    }

  private:
    std::unique_ptr<JournalSource> file_;
    uint64_t offset_;
    mutable std::function<void()> hook_;
};

}  // namespace

// Caught up, the reader looks for records past the slot it stopped at; the
// writer may write that slot and the next meanwhile. The slot is read, not
// stepped over.
TEST(JournalTail, ASlotWrittenWhileLookingAheadIsNotPassedOver) {
    ScratchFolder folder;
    SmallJournal journal(folder.file("sn1.vornj"), 64);
    journal.append(5);
    JournalTail tail(journal.path(),
                     std::make_unique<SlotHookSource>(
                         std::move(*openJournalForReading(journal.path())),
                         journalSlotOffset(5, 64), [&journal] { journal.append(2); }));
    EXPECT_EQ(readAll(tail), range(0, 6));
    EXPECT_EQ(tail.skipped(), 0u);
}
