#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/Crc16.h"
#include "monitor/Journal.h"
#include "recording/MeasurementHistory.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kT0 = 1'700'000'000;  // 14.11.2023, UTC
constexpr size_t kH = Journal::kHeaderSize;
constexpr size_t kR = Journal::kRecordSize;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "vorn-journal-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

float pressureOf(int64_t k) {
    return 100.0f + static_cast<float>(k % 1000) / 100.0f;
}

JournalOptions options(const std::string& path, uint32_t capacity = HISTORY_CAPACITY) {
    JournalOptions o;
    o.path = QString::fromStdString(path);
    o.capacity = capacity;
    return o;
}

// One tick as the window will do it: record in memory, then journal it.
void tick(MeasurementHistory& h, Journal& j, int64_t utc, float p, float t) {
    h.recordUtc(utc, p, t);
    h.advanceCounter();
    j.appendNewest(h);
}

void recordRun(MeasurementHistory& h, Journal& j, int64_t from, int count, uint16_t device) {
    h.currentDeviceNumber = device;
    for (int k = 0; k < count; ++k) {
        tick(h, j, from + k, pressureOf(from + k), 20.5f);
    }
}

struct Sample {
    int64_t utc;
    float pressure;
    float temperature;
    uint16_t device;
    bool operator==(const Sample&) const = default;
};

std::vector<Sample> samplesOf(const MeasurementHistory& h) {
    std::vector<Sample> out;
    for (size_t k = 0; k < h.size(); ++k) {
        const size_t i = h.indexInTimeOrder(k);
        out.push_back({h.utcSeconds(i), h.pressure(i), h.temperature(i), h.deviceNumber(i)});
    }
    return out;
}

Journal::OpenReport load(const std::string& path, MeasurementHistory& into,
                         uint32_t capacity = HISTORY_CAPACITY) {
    Journal j(options(path, capacity));
    return j.open(into);
}

TEST(Journal, RoundTripKeepsEverySampleAndAddsOneGap) {
    TempFolder dir;
    const std::string path = dir.file("sub/journal.vornj");
    MeasurementHistory first;
    {
        Journal j(options(path));
        const Journal::OpenReport r = j.open(first);
        EXPECT_EQ(r.outcome, Journal::Opened::Fresh);
        EXPECT_EQ(r.samples, 0u);
        recordRun(first, j, kT0, 50, 1111);
        tick(first, j, kT0 + 50, NO_VALUE, NO_VALUE);  // a tick without an answer
        recordRun(first, j, kT0 + 51, 50, 2222);
        EXPECT_FALSE(j.takeFailureNotice().has_value());
    }
    EXPECT_EQ(fs::file_size(path), kH + 101 * kR);

    MeasurementHistory second;
    const Journal::OpenReport r = load(path, second);
    EXPECT_EQ(r.outcome, Journal::Opened::Loaded);
    EXPECT_EQ(r.samples, 102u);
    ASSERT_EQ(second.size(), 102u);
    std::vector<Sample> expected = samplesOf(first);
    // The time the program was not recording, as one gap of the last device.
    expected.push_back({kT0 + 101, NO_VALUE, NO_VALUE, 2222});
    EXPECT_EQ(samplesOf(second), expected);
    EXPECT_EQ(second.sampleCounter(), 102u);
}

TEST(Journal, RunsAreSeparatedByExactlyOneGapEach) {
    TempFolder dir;
    const std::string path = dir.file("journal.vornj");
    {
        MeasurementHistory h;
        Journal j(options(path));
        j.open(h);
        recordRun(h, j, kT0, 10, 7);
    }
    {
        // A start without a tick adds no second gap.
        MeasurementHistory h;
        EXPECT_EQ(load(path, h).samples, 11u);
    }
    {
        MeasurementHistory h;
        Journal j(options(path));
        EXPECT_EQ(j.open(h).samples, 11u);
        recordRun(h, j, kT0 + 3600, 10, 8);  // an hour later, another device
    }
    MeasurementHistory h;
    load(path, h);
    ASSERT_EQ(h.size(), 22u);
    std::vector<size_t> gaps;
    for (size_t i = 0; i < h.size(); ++i) {
        if (isNoValue(h.pressure(i))) {
            gaps.push_back(i);
        }
    }
    EXPECT_EQ(gaps, (std::vector<size_t>{10, 21}));
    EXPECT_EQ(h.utcSeconds(10), kT0 + 10);
    EXPECT_EQ(h.deviceNumber(10), 7);
    EXPECT_EQ(h.deviceNumber(11), 8);  // the device changes after the gap
    EXPECT_EQ(h.utcSeconds(11), kT0 + 3600);
}

// A ring smaller than the history's: the file never grows past it, and the
// newest samples come back oldest first.
TEST(Journal, TrimsTheOldestAtItsCapacity) {
    constexpr uint32_t kCap = 1000;
    for (const int ticks : {999, 1000, 1001, 2500, 3000}) {
        SCOPED_TRACE(ticks);
        TempFolder dir;
        const std::string path = dir.file("journal.vornj");
        {
            MeasurementHistory h;
            Journal j(options(path, kCap));
            j.open(h);
            recordRun(h, j, kT0, ticks, 3);
            j.waitWritten();
            EXPECT_EQ(fs::file_size(path), kH + std::min<size_t>(ticks, kCap) * kR);
        }
        MeasurementHistory h;
        const Journal::OpenReport r = load(path, h, kCap);
        EXPECT_EQ(r.outcome, Journal::Opened::Loaded);
        const size_t kept = std::min<size_t>(ticks, kCap);
        ASSERT_EQ(h.size(), kept + 1);
        for (size_t k = 0; k < kept; ++k) {
            const int64_t utc = kT0 + ticks - static_cast<int64_t>(kept) + static_cast<int64_t>(k);
            ASSERT_EQ(h.utcSeconds(k), utc) << k;
            ASSERT_EQ(h.pressure(k), pressureOf(utc)) << k;
        }
    }
}

void putLe32(std::string& s, uint32_t v) {
    for (int b = 0; b < 4; ++b) {
        s += static_cast<char>(v >> (8 * b));
    }
}

void putLe16(std::string& s, uint16_t v) {
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}

std::string header(uint32_t version, uint32_t capacity, uint32_t next, uint32_t count) {
    std::string h = "VORNJRNL";
    putLe32(h, version);
    putLe32(h, kR);
    putLe32(h, capacity);
    putLe32(h, next);
    putLe32(h, count);
    putLe32(h, crc16(reinterpret_cast<const uint8_t*>(h.data()), h.size()));
    return h;
}

std::string record(uint32_t utc, float p, float t, uint16_t device) {
    std::string r;
    uint32_t bits;
    putLe32(r, utc);
    std::memcpy(&bits, &p, 4);
    putLe32(r, bits);
    std::memcpy(&bits, &t, 4);
    putLe32(r, bits);
    putLe16(r, device);
    putLe16(r, crc16(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
    return r;
}

// Thirty days of samples, written in the documented layout with the ring's
// write position in the middle: loaded oldest first, and the next tick
// replaces the oldest in place.
TEST(Journal, AFullThirtyDayRingLoadsInOrderAndStaysItsSize) {
    TempFolder dir;
    const std::string path = dir.file("journal.vornj");
    constexpr uint32_t kCap = HISTORY_CAPACITY;
    constexpr uint32_t kNext = 1'000'000;  // slot of the oldest, as the ring is full
    {
        std::string bytes = header(1, kCap, kNext, kCap);
        bytes.reserve(kH + size_t{kCap} * kR);
        for (uint32_t slot = 0; slot < kCap; ++slot) {
            // Slot kNext holds the oldest sample, k = 0.
            const uint32_t k = (slot + kCap - kNext) % kCap;
            bytes += record(static_cast<uint32_t>(kT0) + k, pressureOf(k), 1.5f, 9);
        }
        writeBytes(path, bytes);
    }
    MeasurementHistory h;
    {
        Journal j(options(path));
        const Journal::OpenReport r = j.open(h);
        EXPECT_EQ(r.outcome, Journal::Opened::Loaded);
        // The gap replaced the oldest sample in memory as on disk.
        ASSERT_EQ(h.size(), size_t{kCap});
        for (uint32_t k = 0; k + 1 < kCap; ++k) {
            const size_t i = h.indexInTimeOrder(k);
            ASSERT_EQ(h.utcSeconds(i), kT0 + 1 + k) << k;
            ASSERT_EQ(h.pressure(i), pressureOf(k + 1)) << k;
        }
        EXPECT_TRUE(isNoValue(h.pressure(h.newestIndex())));
        tick(h, j, kT0 + kCap + 5, 42.0f, 1.0f);
    }
    EXPECT_EQ(fs::file_size(path), kH + size_t{kCap} * kR);
    MeasurementHistory again;
    load(path, again);
    ASSERT_EQ(again.size(), size_t{kCap});
    EXPECT_EQ(again.utcSeconds(again.indexInTimeOrder(0)), kT0 + 3);
    EXPECT_EQ(again.pressure(again.indexInTimeOrder(kCap - 2)), 42.0f);
}

// Damage of several kinds: what is whole loads, the journal says it was
// repaired once, and it is whole again afterwards.
TEST(Journal, ADamagedJournalLoadsItsWholeRecordsAndIsRepaired) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        size_t samplesLeft;
    };
    const std::vector<Case> cases = {
        {"cut in the middle of record 31", [](std::string& b) { b.resize(kH + 30 * kR + 7); }, 30},
        {"cut at a record, the header counting more",
         [](std::string& b) { b.resize(kH + 12 * kR); }, 12},
        {"record 5 overwritten",
         [](std::string& b) { std::memset(b.data() + kH + 5 * kR + 2, 0x5A, 4); }, 39},
        {"zeros where the last record was",
         [](std::string& b) { std::memset(b.data() + kH + 39 * kR, 0, kR); }, 39},
        {"header count damaged", [](std::string& b) { b[24] = '\x7F'; }, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("journal.vornj");
        {
            MeasurementHistory h;
            Journal j(options(path));
            j.open(h);
            recordRun(h, j, kT0, 40, 5);
        }
        std::string bytes = readBytes(path);
        c.damage(bytes);
        writeBytes(path, bytes);

        MeasurementHistory h;
        const Journal::OpenReport r = load(path, h);
        EXPECT_EQ(r.outcome, Journal::Opened::Repaired);
        EXPECT_EQ(journalOpenNotice(r), QStringLiteral("Журнал восстановлен"));
        ASSERT_EQ(h.size(), c.samplesLeft + 1);
        for (size_t i = 1; i < c.samplesLeft; ++i) {
            EXPECT_LT(h.utcSeconds(i - 1), h.utcSeconds(i));
        }
        EXPECT_TRUE(isNoValue(h.pressure(c.samplesLeft)));

        // Repaired on disk: the next start loads it plainly.
        MeasurementHistory next;
        const Journal::OpenReport r2 = load(path, next);
        EXPECT_EQ(r2.outcome, Journal::Opened::Loaded);
        EXPECT_EQ(next.size(), c.samplesLeft + 1);
        EXPECT_TRUE(journalOpenNotice(r2).isEmpty());
    }
}

TEST(Journal, AnUnknownJournalIsSetAsideAndANewOneBegins) {
    TempFolder dir;
    const std::string path = dir.file("journal.vornj");
    const std::vector<std::string> unknown = {
        header(2, 1000, 1, 1) + record(1, 2, 3, 4),  // a later version
        "plain text, not a journal at all\n",
        "VORN",  // too short to tell
    };
    std::vector<std::string> setAside;
    for (const std::string& bytes : unknown) {
        writeBytes(path, bytes);
        MeasurementHistory h;
        Journal j(options(path));
        const Journal::OpenReport r = j.open(h);
        EXPECT_EQ(r.outcome, Journal::Opened::SetAside);
        EXPECT_EQ(h.size(), 0u);
        EXPECT_NE(journalOpenNotice(r).indexOf(QFileInfo(r.setAsidePath).fileName()), -1);
        // Left as it was, under a name of its own.
        EXPECT_EQ(readBytes(r.setAsidePath.toStdString()), bytes);
        setAside.push_back(r.setAsidePath.toStdString());
        EXPECT_EQ(readBytes(path), header(1, HISTORY_CAPACITY, 0, 0));
        recordRun(h, j, kT0, 3, 1);
    }
    EXPECT_EQ(setAside, (std::vector<std::string>{path + ".unknown", path + ".unknown.1",
                                                  path + ".unknown.2"}));
    MeasurementHistory h;
    EXPECT_EQ(load(path, h).outcome, Journal::Opened::Loaded);
    EXPECT_EQ(h.size(), 4u);
}

// A file-size limit in a child process stands for a full disk: the failure
// is told once, and every tick is still recorded in memory.
TEST(Journal, AFullDiskIsReportedOnceAndRecordingGoesOn) {
    TempFolder dir;
    const std::string path = dir.file("journal.vornj");
    constexpr int kFit = 50;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kH + kFit * kR, kH + kFit * kR};
        setrlimit(RLIMIT_FSIZE, &limit);
        MeasurementHistory h;
        Journal j(options(path));
        j.open(h);
        int notices = 0;
        bool mentionsSize = false;
        const auto takeNotice = [&] {
            if (const std::optional<QString> notice = j.takeFailureNotice()) {
                ++notices;
                mentionsSize = notice->contains(QStringLiteral("размер"));
            }
        };
        for (int k = 0; k < 200; ++k) {
            tick(h, j, kT0 + k, pressureOf(k), 1.0f);
            takeNotice();
            if (k == 100) {
                j.waitWritten();  // the writer has met the limit by now
            }
        }
        j.waitWritten();
        takeNotice();
        const bool ok = notices == 1 && mentionsSize && h.size() == 200 && j.failed() &&
                        h.pressure(199) == pressureOf(199);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    MeasurementHistory h;
    const Journal::OpenReport r = load(path, h);
    EXPECT_EQ(r.outcome, Journal::Opened::Loaded);
    EXPECT_EQ(h.size(), size_t{kFit} + 1);
}

TEST(Journal, AJournalThatCannotBeCreatedIsReportedOnce) {
    TempFolder dir;
    writeBytes(dir.file("file"), "x");
    MeasurementHistory h;
    Journal j(options(dir.file("file/journal.vornj")));
    const Journal::OpenReport r = j.open(h);
    EXPECT_EQ(r.outcome, Journal::Opened::Unwritable);
    EXPECT_TRUE(r.reason.startsWith(QStringLiteral("Журнал не записывается: ")));
    EXPECT_TRUE(j.failed());
    recordRun(h, j, kT0, 5, 1);
    EXPECT_EQ(h.size(), 5u);
    EXPECT_TRUE(j.takeFailureNotice().has_value());
    EXPECT_FALSE(j.takeFailureNotice().has_value());
}

// The journal is its user's alone: a new file and the folders made for it
// are the owner's only, also a journal written anew after damage.
TEST(Journal, ItsFileAndTheFoldersMadeForItAreTheOwnersOnly) {
    TempFolder dir;
    const std::string path = dir.file("new/sub/journal.vornj");
    auto mode = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    {
        MeasurementHistory h;
        Journal j(options(path));
        ASSERT_EQ(j.open(h).outcome, Journal::Opened::Fresh);
        recordRun(h, j, kT0, 5, 1);
    }
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(dir.file("new")), 0700u);
    EXPECT_EQ(mode(dir.file("new/sub")), 0700u);
    // A torn last record: the journal is written anew, and stays the owner's.
    std::string bytes = readBytes(path);
    bytes.resize(bytes.size() - kR / 2);
    writeBytes(path, bytes);
    ::chmod(path.c_str(), 0644);
    MeasurementHistory again;
    Journal reopened(options(path));
    reopened.open(again);
    EXPECT_EQ(again.size(), 5u);
    EXPECT_EQ(mode(path), 0600u);
}

// A symbolic link where the journal belongs is not followed: whatever it
// points at stays as it was, and the window goes on recording in memory.
TEST(Journal, ASymbolicLinkInItsPlaceIsNotFollowed) {
    TempFolder dir;
    writeBytes(dir.file("elsewhere"), "keep");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("journal.vornj").c_str()), 0);
    MeasurementHistory h;
    Journal j(options(dir.file("journal.vornj")));
    const Journal::OpenReport r = j.open(h);
    EXPECT_EQ(r.outcome, Journal::Opened::Unwritable);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("символьная ссылка"))) << r.reason.toStdString();
    recordRun(h, j, kT0, 5, 1);
    EXPECT_EQ(h.size(), 5u);
    EXPECT_EQ(readBytes(dir.file("elsewhere")), "keep");
}

// The sync is asked for once a sync interval has passed on the given clock,
// so at most ten seconds of records are ever waiting for the disk.
TEST(Journal, NoMoreThanTenSecondsOfRecordsWaitForASync) {
    TempFolder dir;
    std::chrono::steady_clock::time_point now{};
    JournalOptions o = options(dir.file("journal.vornj"));
    o.clock = [&now] { return now; };
    MeasurementHistory h;
    Journal j(o);
    j.open(h);
    uint64_t requests = 0;
    uint64_t lastRequested = 0;
    for (int k = 0; k < 95; ++k) {
        now += std::chrono::seconds(1);
        tick(h, j, kT0 + k, 1.0f, 1.0f);
        ASSERT_LE(j.appended() - j.syncRequestedThrough(), 10u) << k;
        if (j.syncRequestedThrough() != lastRequested) {
            ++requests;
            lastRequested = j.syncRequestedThrough();
        }
    }
    EXPECT_EQ(requests, 9u);  // at 10, 20, ... 90 s
    // A tick every half second: still every ten seconds, not every tick.
    for (int k = 0; k < 40; ++k) {
        now += std::chrono::milliseconds(500);
        tick(h, j, kT0 + 95 + k, 1.0f, 1.0f);
        ASSERT_LE(j.appended() - j.syncRequestedThrough(), 20u) << k;
    }
    EXPECT_EQ(j.syncRequestedThrough(), 125u);  // asked at 100 s and 110 s
    j.syncNow();
    EXPECT_EQ(j.syncedThrough(), j.appended());
}

// Every record reaches the file at once, long before its sync: a writer
// killed without warning leaves all it appended.
TEST(Journal, AKilledWriterLosesNoAppendedRecord) {
    TempFolder dir;
    const std::string path = dir.file("journal.vornj");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MeasurementHistory h;
        Journal j(options(path));
        j.open(h);
        recordRun(h, j, kT0, 300, 12);
        j.waitWritten();
        if (j.syncedThrough() != 0 || j.writtenThrough() != 300) {
            _exit(4);
        }
        kill(getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    MeasurementHistory h;
    EXPECT_EQ(load(path, h).outcome, Journal::Opened::Loaded);
    ASSERT_EQ(h.size(), 301u);
    EXPECT_EQ(h.utcSeconds(299), kT0 + 299);
    EXPECT_EQ(h.deviceNumber(299), 12);
}

TEST(Journal, ClearingEmptiesTheHistoryAndTheJournal) {
    TempFolder dir;
    const std::string path = dir.file("journal.vornj");
    {
        MeasurementHistory h;
        Journal j(options(path));
        j.open(h);
        recordRun(h, j, kT0, 100, 1);
        h.serialNumber = 1234;
        j.clear(h);
        EXPECT_EQ(h.size(), 0u);
        EXPECT_EQ(h.sampleCounter(), 0u);
        EXPECT_EQ(h.serialNumber, 1234);
        EXPECT_EQ(fs::file_size(path), kH);
        recordRun(h, j, kT0 + 500, 3, 1);
    }
    MeasurementHistory h;
    load(path, h);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h.utcSeconds(0), kT0 + 500);
}

}  // namespace
