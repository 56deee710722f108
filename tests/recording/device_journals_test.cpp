/*
 * Drives device journals, which append timed pressure and temperature samples to one file per
 * device on a writer thread, and reads the files back. A test queues appends, loads, clears or
 * merges, then waits for the writer or lets the journals object go, which finishes the queue,
 * before it looks at files, notices and the listing. Sample values follow from the device and a
 * running second, so a lost, swapped or doubled sample shows. Failures come in through the
 * options, whose open function can return a file that refuses, runs full or kills the process.
 * Crash cases run in a forked child whose files the parent recovers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MemoryJournalIo.h"
#include "recording/DeviceJournals.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Samples are stamped with this second plus a running index, so a time read back says which sample
// it is.
constexpr int64_t kT0 = 1'700'000'000;

// A folder of its own for each test, removed with all it holds at the end of the scope. Journals
// declared after it are destroyed before it, so their writer is done when the files go.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the name it chose over the six X's, so the pattern has to be a string
        // that can be changed.
        std::string pattern = (fs::temp_directory_path() / "vorn-journals-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // With an error code the removal reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string path() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// A missing file reads as an empty string, so a comparison with expected content also proves that
// the file is there.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The string is written by its length, zero bytes included, and the temporary stream closes the
// file at the end of the statement.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Steps of 1/64 are exact in a float, so values can be compared for equality after a round trip:
// device 2 at second 32 gives 20.5. Devices lie 10 apart, so their values stay distinct while k is
// below 640; the tests go up to 499.
float pressureOf(int device, int k) {
    return static_cast<float>(device) * 10.0f + static_cast<float>(k) / 64.0f;
}

// The default capacity is above the 500 samples that a test puts under one key at most, so no ring
// goes round unless a test asks for a small one. Options not set here keep their defaults.
DeviceJournalsOptions onFolder(const std::string& folder, uint32_t capacity = 1000) {
    DeviceJournalsOptions o;
    o.folder = folder;
    o.capacity = capacity;
    return o;
}

// Serial number 0 is still a serial number and gives sn0. The address is used when there is none
// at all.
TEST(JournalKey, NamesTheDeviceBySerialNumberOrElseAddress) {
    EXPECT_EQ(journalKey(12345, 7), "sn12345");
    EXPECT_EQ(journalKey(0, 7), "sn0");
    EXPECT_EQ(journalKey(std::nullopt, 247), "addr247");
    EXPECT_EQ(journalPath("/data/j", "sn5"), "/data/j/sn5.vornj");
}

TEST(JournalFolder, FollowsTheDataHomeAsQtDoes) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Copied, because the text getenv points at may not outlast the setenv below. Afterwards the
    // pointer serves to tell set from unset.
    const std::string saved = xdg ? xdg : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(journalFolderOf("Датчик Ворн"), "/srv/data/Датчик Ворн/journals");
    // An empty variable counts as unset, so the folder falls back to the one under the home
    // directory.
    setenv("XDG_DATA_HOME", "", 1);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_EQ(journalFolderOf("Датчик Ворн"), home + "/.local/share/Датчик Ворн/journals");
    // Unset and set to empty are restored apart, so that later tests in this process meet the
    // environment as it was.
    if (xdg) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

// Three devices appended turn about from one thread: each recording holds
// its own device's samples, all of them, in order.
TEST(DeviceJournals, EachDeviceGetsItsOwnSamples) {
    TempFolder dir;
    const std::vector<std::pair<std::string, uint16_t>> devices = {
        {"sn101", 101}, {"sn202", 202}, {"addr9", 0}};
    {
        DeviceJournals journals(onFolder(dir.path()));
        // Changing device at each append makes a writer that mixes up its open files put a sample
        // in the wrong journal, where its pressure or device number gives it away.
        for (int k = 0; k < 300; ++k) {
            for (int d = 0; d < 3; ++d) {
                journals.append(devices[d].first, kT0 + k, pressureOf(d, k), 20.0f + d,
                                devices[d].second, static_cast<uint8_t>(d + 1));
            }
        }
        for (int d = 0; d < 3; ++d) {
            MeasurementHistory h;
            // No wait is needed first: the load takes its turn behind the appends already queued.
            const RecoveryReport r = journals.loadInto(devices[d].first, h);
            EXPECT_EQ(r.header, RecoveryReport::HeaderState::Sound);
            ASSERT_EQ(h.size(), 300u) << devices[d].first;
            for (size_t i = 0; i < h.size(); ++i) {
                ASSERT_EQ(h.utcSeconds(i), kT0 + static_cast<int64_t>(i));
                ASSERT_EQ(h.pressure(i), pressureOf(d, static_cast<int>(i)));
                ASSERT_EQ(h.temperature(i), 20.0f + d);
                ASSERT_EQ(h.deviceNumber(i), devices[d].second);
            }
        }
        EXPECT_FALSE(journals.takeNotice());
    }
    // Listed after the journals object is gone, so the files alone supply the facts. The keys come
    // back sorted, which puts addr9 first.
    const std::vector<JournalInfo> list = listJournals(dir.path());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].key, "addr9");
    EXPECT_EQ(list[1].key, "sn101");
    EXPECT_EQ(list[2].key, "sn202");
    EXPECT_EQ(list[2].path, dir.file("sn202.vornj"));
    EXPECT_EQ(list[2].device, 202);
    // The address is d + 1, so the second device, sn202, was last heard at address 2.
    EXPECT_EQ(list[2].lastAddress, 2);
    EXPECT_EQ(list[2].firstUtc, kT0);
    EXPECT_EQ(list[2].lastUtc, kT0 + 299);
    EXPECT_EQ(list[2].samples, 300u);
}

// A load queued right after appends, from the main thread, sees exactly
// those; its recording is handed over on the writer's thread.
TEST(DeviceJournals, ALoadSeesTheAppendsQueuedBeforeIt) {
    TempFolder dir;
    DeviceJournals journals(onFolder(dir.path()));
    // Carries the outcome from the writer's thread to this one. Waiting on its future below also
    // keeps what the callback captured by reference alive until it has run.
    std::promise<std::pair<size_t, bool>> loaded;
    const std::thread::id mainThread = std::this_thread::get_id();
    for (int k = 0; k < 40; ++k) {
        journals.append("sn1", kT0 + k, 1.0f, 2.0f, 1, 3);
    }
    // A history whose size differs from the report's count is passed on as 0, so the single check
    // for 40 covers both.
    journals.load("sn1", [&](std::unique_ptr<MeasurementHistory> h, RecoveryReport r) {
        loaded.set_value(
            {h->size() == r.samples ? h->size() : 0, std::this_thread::get_id() != mainThread});
    });
    // Queued behind the load, this 41st sample must not be in what the load returns.
    journals.append("sn1", kT0 + 40, 1.0f, 2.0f, 1, 3);
    const auto [size, elsewhere] = loaded.get_future().get();
    EXPECT_EQ(size, 40u);
    EXPECT_TRUE(elsewhere);

    journals.clear("sn1");
    journals.waitWritten();
    // Clearing keeps the file and its header and drops the records.
    EXPECT_EQ(fs::file_size(dir.file("sn1.vornj")), kJournalHeaderSize);
    journals.append("sn1", kT0 + 100, 5.0f, 6.0f, 1, 3);
    MeasurementHistory h;
    journals.loadInto("sn1", h);
    // The 41 samples from before the clear must not come back with the new one.
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h.utcSeconds(0), kT0 + 100);
}

TEST(DeviceJournals, FilesAreTheOwnersOnly) {
    TempFolder dir;
    // Neither level exists yet, so the journals have to make both, and the parent must be as
    // private as the folder itself.
    const std::string folder = dir.file("a/b");
    {
        DeviceJournals journals(onFolder(folder));
        journals.append("sn5", kT0, 1.0f, 2.0f, 5, 1);
        journals.waitWritten();
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/sn5.vornj").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DeviceJournals, ASymbolicLinkInAJournalsPlaceIsNotFollowed) {
    TempFolder dir;
    // The link's target holds known text, so a write through the link would be seen.
    const std::string target = dir.file("elsewhere");
    writeBytes(target, "precious");
    fs::create_symlink(target, dir.file("sn5.vornj"));
    DeviceJournals journals(onFolder(dir.path()));
    journals.append("sn5", kT0, 1.0f, 2.0f, 5, 1);
    // A second device in the same object shows that the failure of one journal does not stop the
    // others.
    journals.append("sn6", kT0, 1.0f, 2.0f, 6, 2);
    journals.waitWritten();
    // ELOOP is what opening a link gives when links are not to be followed.
    EXPECT_EQ(journals.takeNotice(), (JournalNotice{JournalNotice::Kind::Failing, ELOOP, {}}));
    EXPECT_FALSE(journals.takeNotice());
    // The failure stands after its notice has been taken, and although sn6 was written.
    EXPECT_TRUE(journals.failed());
    EXPECT_EQ(readBytes(target), "precious");
    EXPECT_TRUE(fs::is_symlink(dir.file("sn5.vornj")));
    // One header and one record: the sample was written once and nothing else with it.
    EXPECT_EQ(fs::file_size(dir.file("sn6.vornj")), kJournalHeaderSize + kJournalRecordSize);
}

TEST(DeviceJournals, AnUnknownFileIsSetAside) {
    TempFolder dir;
    writeBytes(dir.file("sn7.vornj"), "PK\3\4 a workbook, not a journal");
    // The first name for setting a file aside is taken, so the journal must find another and must
    // not overwrite this one.
    writeBytes(dir.file("sn7.vornj.unknown"), "an older one");
    {
        DeviceJournals journals(onFolder(dir.path()));
        journals.append("sn7", kT0, 1.0f, 2.0f, 7, 1);
        journals.waitWritten();
        // Said once, naming where it went.
        EXPECT_EQ(journals.takeNotice(),
                  (JournalNotice{JournalNotice::Kind::SetAside, 0, "sn7.vornj.unknown.1"}));
        EXPECT_FALSE(journals.takeNotice());
    }
    EXPECT_EQ(readBytes(dir.file("sn7.vornj.unknown")), "an older one");
    EXPECT_EQ(readBytes(dir.file("sn7.vornj.unknown.1")), "PK\3\4 a workbook, not a journal");
    // A new journal has been started in the old file's place, and the sample that met the unknown
    // file is in it.
    MeasurementHistory h;
    const RecoveryReport r = readJournalFile(dir.file("sn7.vornj"), h);
    EXPECT_EQ(r.header, RecoveryReport::HeaderState::Sound);
    EXPECT_EQ(h.size(), 1u);
}

// The command line's reading makes and changes nothing, and lists only
// journals: no link, no file of another kind, no other name.
TEST(DeviceJournals, ReadingWritesNothing) {
    TempFolder dir;
    {
        DeviceJournals journals(onFolder(dir.path()));
        journals.append("sn1", kT0, 1.0f, 2.0f, 1, 4);
        journals.append("sn1", kT0 + 1, 1.5f, 2.5f, 1, 5);
    }
    // Kept for comparison at the end, since even a reading that only repaired the file would
    // change its bytes.
    const std::string before = readBytes(dir.file("sn1.vornj"));
    // The link leads to a sound journal with two samples, so a count of 0 can only mean that it
    // was not followed.
    fs::create_symlink(dir.file("sn1.vornj"), dir.file("sn2.vornj"));
    // The right name with the wrong content: the listing has to look into the file to leave it
    // out.
    writeBytes(dir.file("sn3.vornj"), "not a journal at all");
    writeBytes(dir.file("notes.txt"), "");
    MeasurementHistory h;
    EXPECT_EQ(readJournalFile(dir.file("sn9.vornj"), h).samples, 0u);
    EXPECT_FALSE(fs::exists(dir.file("sn9.vornj")));
    EXPECT_EQ(readJournalFile(dir.file("sn2.vornj"), h).samples, 0u) << "a link is not read";
    EXPECT_EQ(readJournalFile(dir.file("sn1.vornj"), h).samples, 2u);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.temperature(1), 2.5f);
    const std::vector<JournalInfo> list = listJournals(dir.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, "sn1");
    // The two samples came from addresses 4 and 5, and the listing gives the later one.
    EXPECT_EQ(list[0].lastAddress, 5);
    EXPECT_EQ(readBytes(dir.file("sn1.vornj")), before);
    EXPECT_EQ(readBytes(dir.file("sn3.vornj")), "not a journal at all");
}

// A full disk on a made-up clock: told once, quiet while it lasts, told once
// when the journal writes again; the outage's samples are the only ones
// missing, and the retry waits its interval.
TEST(DeviceJournals, AFullDiskIsToldOnceAndWritingResumes) {
    // The disk is shared with the file object opened on it, so the test holds on to its content
    // independently of that object.
    auto disk = std::make_shared<MemoryDisk>();
    // The test sets the failure and the time while the writer's thread reads them, hence atomics.
    std::atomic<int> fail{0};
    std::atomic<int64_t> nowSeconds{0};
    std::atomic<int> opens{0};
    DeviceJournalsOptions o;
    o.folder = "/nonexistent";
    o.capacity = 500;
    o.retryInterval = seconds(10);
    o.clock = [&] { return Clock::time_point() + seconds(nowSeconds.load()); };
    // Copies the error wanted at the moment onto the disk before each write and sync. The test
    // thus turns the failure on and off without touching the disk, which the writer's thread may
    // be using.
    class FlakyIo : public MemoryJournalIo {
      public:
        FlakyIo(std::shared_ptr<MemoryDisk> d, std::atomic<int>& fail)
            : MemoryJournalIo(std::move(d)), fail_(fail) {}
        Failable<void> writeAt(uint64_t offset, const uint8_t* data, size_t n) override {
            disk_->failWith = fail_.load();
            return MemoryJournalIo::writeAt(offset, data, n);
        }
        Failable<void> sync() override {
            disk_->failWith = fail_.load();
            return MemoryJournalIo::sync();
        }

      private:
        std::atomic<int>& fail_;
    };
    // The count shows whether an outage makes the journals open the file again.
    o.open = [&](const std::string& path) -> Failable<std::unique_ptr<JournalIo>> {
        EXPECT_EQ(path, "/nonexistent/sn3.vornj");
        ++opens;
        return std::unique_ptr<JournalIo>(std::make_unique<FlakyIo>(disk, fail));
    };
    DeviceJournals journals(o);
    std::vector<std::string> notices;
    std::vector<int64_t> kept;
    // Waiting after each append ties sample k to second k on the made-up clock; without it the
    // writer could meet several samples under one time.
    for (int k = 0; k < 60; ++k) {
        nowSeconds = k;
        // The disk is full for seconds 20 to 24 alone. From 25 to 29 it would take samples again,
        // but the retry is not due before 30, so ten samples are lost and fifty kept.
        fail = k >= 20 && k < 25 ? ENOSPC : 0;
        journals.append("sn3", kT0 + k, 1.0f, 2.0f, 3, 1);
        journals.waitWritten();
        // Failing from 20; the retry is due 10 s after the failure.
        if (k < 20 || k >= 30) {
            kept.push_back(kT0 + k);
        }
        // Takes notices until there are none, so a second one within the same second would show up
        // in the list too.
        while (std::optional<JournalNotice> n = journals.takeNotice()) {
            notices.push_back(std::to_string(k) + " " +
                              (n->kind == JournalNotice::Kind::Failing
                                   ? "failing " + std::to_string(n->error)
                               : n->kind == JournalNotice::Kind::Resumed ? "resumed"
                                                                         : "?"));
        }
    }
    EXPECT_EQ(notices,
              (std::vector<std::string>{"20 failing " + std::to_string(ENOSPC), "30 resumed"}));
    EXPECT_FALSE(journals.failed());
    // The file opened first served through the outage and the retry.
    EXPECT_EQ(opens.load(), 1);
    MeasurementHistory h;
    journals.loadInto("sn3", h);
    std::vector<int64_t> times;
    for (size_t i = 0; i < h.size(); ++i) {
        times.push_back(h.utcSeconds(i));
    }
    // Equal times also show that the outage left no extra record behind.
    EXPECT_EQ(times, kept);
}

// A program killed outright (SIGKILL) leaves every sample its writer thread
// had written: the files hold them, though nothing was synced yet.
TEST(DeviceJournals, AKilledProgramLosesNothingWritten) {
    TempFolder dir;
    // This test has no journals object at the fork. A fork copies the calling thread alone, so a
    // writer thread started before it would be missing in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DeviceJournalsOptions o = onFolder(dir.path());
        // An hour keeps the timed sync out of the test. Written bytes outlive the process all the
        // same, because the system holds them.
        o.syncInterval = std::chrono::hours(1);
        DeviceJournals journals(o);
        for (int k = 0; k < 500; ++k) {
            journals.append("sn11", kT0 + k, pressureOf(1, k), 1.0f, 11, 1);
            journals.append("sn12", kT0 + k, pressureOf(2, k), 2.0f, 12, 2);
        }
        // Samples still in the queue die with the process, so the promise covers what has been
        // written by this point.
        journals.waitWritten();
        // SIGKILL runs no destructors, so nothing is flushed or closed in an orderly way.
        kill(getpid(), SIGKILL);
        // Reached only if the kill did not work. The parent then sees an ordinary exit and fails.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    for (int d = 1; d <= 2; ++d) {
        MeasurementHistory h;
        const RecoveryReport r = readJournalFile(dir.file("sn1" + std::to_string(d) + ".vornj"), h);
        // Whole records alone are in the file, so recovery has nothing to mend.
        EXPECT_FALSE(r.repaired());
        ASSERT_EQ(h.size(), 500u);
        for (size_t i = 0; i < h.size(); ++i) {
            ASSERT_EQ(h.utcSeconds(i), kT0 + static_cast<int64_t>(i));
            ASSERT_EQ(h.pressure(i), pressureOf(d, static_cast<int>(i)));
            ASSERT_EQ(h.deviceNumber(i), 10 + d);
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("sn13.vornj")));
}

// Samples of device `d`, one a second from `from`, appended to `key`.
void appendSamples(DeviceJournals& journals, const std::string& key, int d, int from, int count,
                   uint16_t device, uint8_t address) {
    // The pressure follows from the second, not from the place in this run: starting at 100, the
    // first one is pressureOf(d, 100). That lets the expected samples be worked out on their own.
    for (int k = from; k < from + count; ++k) {
        journals.append(key, kT0 + k, pressureOf(d, k), 20.0f, device, address);
    }
}

// The parts of a sample that the merge tests compare. Temperature and address are left out.
struct Kept {
    int64_t utc;
    float pressure;
    uint16_t device;
    bool operator==(const Kept&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages. Times are
// shown from the base second, so 100 appears instead of a ten-digit number.
void PrintTo(const Kept& k, std::ostream* os) {
    *os << "{" << k.utc - kT0 << ", " << k.pressure << ", " << k.device << "}";
}

// Samples come in the order in which the history holds them, not sorted by time, so the order
// after a merge is checked as well.
std::vector<Kept> keptIn(const std::string& path) {
    MeasurementHistory h;
    readJournalFile(path, h);
    std::vector<Kept> kept;
    for (size_t i = 0; i < h.size(); ++i) {
        kept.push_back({h.utcSeconds(i), h.pressure(i), h.deviceNumber(i)});
    }
    return kept;
}

// What a serial number's journal holds after a merge: its own `own` samples
// of device 1 from second 0, then `kept` samples of device 2 from second 100
// kept under the address, now stamped with the serial number.
std::vector<Kept> merged(int own, int kept) {
    std::vector<Kept> all;
    for (int k = 0; k < own; ++k) {
        all.push_back({kT0 + k, pressureOf(1, k), 5});
    }
    // With own 3 and kept 4 the seconds are 0 to 2, then 100 to 103. The break between the two
    // runs shows where the merged samples begin.
    for (int k = 100; k < 100 + kept; ++k) {
        all.push_back({kT0 + k, pressureOf(2, k), 5});
    }
    return all;
}

struct Loaded {
    std::vector<std::tuple<int64_t, float, uint16_t>> samples;
    RecoveryReport report;
};

// Takes the load as a function so that both sides of a comparison are copied out in the same way.
// Going by time order makes the history's own layout irrelevant.
Loaded loadedFrom(const std::function<RecoveryReport(MeasurementHistory&)>& load) {
    MeasurementHistory h;
    Loaded l;
    l.report = load(h);
    for (size_t k = 0; k < h.size(); ++k) {
        const size_t i = h.indexInTimeOrder(k);
        l.samples.emplace_back(h.utcSeconds(i), h.pressure(i), h.deviceNumber(i));
    }
    return l;
}

// The load that opens a journal gets what a recovery of it right after the
// opening gets: the gap it adds included, and in a full ring without the
// oldest record that gap wrote over; the report as that recovery's.
TEST(DeviceJournals, ALoadThatOpensTheJournalGetsWhatTheOpenedJournalHolds) {
    // Each ring has room for 10 records: 6 leave it part empty, 10 fill it exactly, and 25 go
    // round so that the last ten remain. The gap case adds one record without values after its 25
    // samples.
    struct Case {
        const char* what;
        int samples;
        bool endsWithGap;
        bool damagedHeader;
    } const cases[] = {
        {"a ring not full", 6, false, false},    {"a full ring", 10, false, false},
        {"a ring gone round", 25, false, false}, {"a ring that ends with a gap", 25, true, false},
        {"a damaged header", 25, false, true},   {"an empty journal", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string path = dir.file("sn5.vornj");
        {
            // The object ends with this scope, so the file is closed before the test damages or
            // opens it again.
            DeviceJournals journals(onFolder(dir.path(), 10));
            appendSamples(journals, "sn5", 1, 0, c.samples, 5, 1);
            if (c.endsWithGap) {
                journals.append("sn5", kT0 + c.samples, NO_VALUE, NO_VALUE, 5, 1);
            }
        }
        if (c.damagedHeader) {
            std::string bytes = readBytes(path);
            // One flipped bit is sure to change the byte and keeps the file's length, so the
            // damage is in the content alone.
            bytes[20] = static_cast<char>(bytes[20] ^ 0x10);
            writeBytes(path, bytes);
        }
        Loaded opening;
        {
            // The load is the first use of this object, so it is the load itself that opens the
            // journal.
            DeviceJournals journals(onFolder(dir.path(), 10));
            opening =
                loadedFrom([&](MeasurementHistory& h) { return journals.loadInto("sn5", h); });
        }
        // The same journal opened by another, then read.
        DeviceJournals journals(onFolder(dir.path(), 10));
        // Taking the journal opens it, so the load after it reads one already open. Both results
        // must agree, which also needs this second opening to leave the journal as the first one
        // left it.
        ASSERT_TRUE(journals.take("sn5"));
        const Loaded after =
            loadedFrom([&](MeasurementHistory& h) { return journals.loadInto("sn5", h); });
        EXPECT_EQ(opening.samples, after.samples);
        EXPECT_EQ(opening.report.header, after.report.header);
        EXPECT_EQ(opening.report.samples, after.report.samples);
        EXPECT_EQ(opening.report.damaged, after.report.damaged);
        EXPECT_EQ(opening.report.stale, after.report.stale);
        EXPECT_EQ(opening.report.nextSequence, after.report.nextSequence);
        EXPECT_EQ(opening.report.version, after.report.version);
    }
}

// Samples kept under a device's address while its serial number was
// unknown join its serial number's journal, after what it held, in order;
// nothing is left under the address.
TEST(DeviceJournalsMerge, TheAddressJournalJoinsTheSerialsAndIsRemoved) {
    TempFolder dir;
    {
        DeviceJournals journals(onFolder(dir.path()));
        appendSamples(journals, "sn5", 1, 0, 3, 5, 2);
        // Device number 0, as the serial number was not known yet. The merge stamps these samples
        // with its last argument, 5.
        appendSamples(journals, "addr2", 2, 100, 4, 0, 2);
        journals.merge("addr2", "sn5", 5);
        // Samples after the merge come after the merged ones.
        journals.append("sn5", kT0 + 104, 1.5f, 20.0f, 5, 2);
        journals.waitWritten();
        // The merge is queued like an append, so the file's absence can be relied on only after
        // the wait.
        EXPECT_FALSE(fs::exists(dir.file("addr2.vornj")));
        EXPECT_FALSE(journals.takeNotice());
    }
    std::vector<Kept> expected = merged(3, 4);
    expected.push_back({kT0 + 104, 1.5f, 5});
    EXPECT_EQ(keptIn(dir.file("sn5.vornj")), expected);
    const std::vector<JournalInfo> list = listJournals(dir.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, "sn5");
}

// The reader of a journal is told once each sample is in the file, with its
// outcome, and of what a merge brings, so it never has to look on a timer.
TEST(DeviceJournals, TellsWhenASampleIsInTheFile) {
    TempFolder dir;
    // Guards the list, which the callback fills on the journals' side while this thread reads it
    // at the end.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<SampleOutcome>>> told;
    DeviceJournals journals(onFolder(dir.path()));
    journals.setWritten([&](const std::string& key) {
        // The callback reads the file afresh each time, so the list records what was in it at the
        // moment of telling. That is why the entries for one key grow.
        std::vector<SampleOutcome> kept;
        if (auto source = openJournalForReading(journalPath(dir.path(), key))) {
            recoverJournal(**source, 1000,
                           [&](const JournalSample& s) { kept.push_back(s.outcome); });
        }
        std::lock_guard lock(mutex);
        told.emplace_back(key, kept);
    });
    journals.append("sn1", kT0, 1.0f, 2.0f, 1, 1, 0, SampleOutcome::Answered);
    journals.append("addr2", kT0, NO_VALUE, NO_VALUE, 0, 2, 0, SampleOutcome::DamagedReply);
    // Waiting here and after the later append fixes what each file holds when the callback runs.
    // Without it a later sample could already be in the file that an earlier telling reads.
    journals.waitWritten();
    journals.merge("addr2", "sn1", 1);
    journals.append("sn1", kT0 + 1, NO_VALUE, NO_VALUE, 1, 1, 0, SampleOutcome::NoAnswer);
    journals.waitWritten();
    // Without a callback the next append is written untold, so it has no entry below.
    journals.setWritten({});
    journals.append("sn1", kT0 + 2, 1.0f, 2.0f, 1, 1, 0, SampleOutcome::Answered);
    journals.waitWritten();
    using O = SampleOutcome;
    // The merge is told once, under the serial number's key, with the sample it brought after the
    // one already there.
    const std::vector<std::pair<std::string, std::vector<SampleOutcome>>> expected = {
        {"sn1", {O::Answered}},
        {"addr2", {O::DamagedReply}},
        {"sn1", {O::Answered, O::DamagedReply}},
        {"sn1", {O::Answered, O::DamagedReply, O::NoAnswer}},
    };
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, expected);
}

// A merge without anything under the address makes nothing, not even the
// serial number's journal.
TEST(DeviceJournalsMerge, NothingUnderTheAddressMakesNothing) {
    TempFolder dir;
    DeviceJournals journals(onFolder(dir.path()));
    // The merge has to look for the address journal before it opens the target, since opening a
    // journal for writing creates it.
    journals.merge("addr2", "sn5", 5);
    journals.waitWritten();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A serial number's journal that cannot be written leaves the address's
// journal whole, for the next merge.
TEST(DeviceJournalsMerge, ATargetThatCannotBeWrittenKeepsTheAddressJournal) {
    TempFolder dir;
    {
        DeviceJournals journals(onFolder(dir.path()));
        // The object ends here, so the bytes saved next are the finished file.
        appendSamples(journals, "addr2", 2, 100, 4, 0, 2);
    }
    const std::string before = readBytes(dir.file("addr2.vornj"));
    DeviceJournalsOptions o = onFolder(dir.path());
    // Refuses the target alone; the address journal opens as usual, so the merge fails on the side
    // it writes to.
    o.open = [](const std::string& path) -> Failable<std::unique_ptr<JournalIo>> {
        if (path.ends_with("sn5.vornj")) {
            return SystemFailure{EACCES, path};
        }
        return openJournalFile(path);
    };
    DeviceJournals journals(o);
    journals.merge("addr2", "sn5", 5);
    journals.waitWritten();
    // Compared byte for byte: the failed merge must not even have marked the address journal.
    EXPECT_EQ(readBytes(dir.file("addr2.vornj")), before);
    EXPECT_FALSE(fs::exists(dir.file("sn5.vornj")));
    EXPECT_EQ(journals.takeNotice(), (JournalNotice{JournalNotice::Kind::Failing, EACCES, {}}));
}

// The serial number's journal file, that kills the program at its
// `killAt`th write or sync (counted from 1): the merge cut short anywhere.
class KillingIo : public JournalIo {
  public:
    // Reads, the size and truncation pass straight through. Writes and syncs share one count, so
    // `killAt` names a single moment in the whole run.
    KillingIo(std::unique_ptr<JournalIo> io, int killAt) : io_(std::move(io)), killAt_(killAt) {}
    uint64_t size() const override { return io_->size(); }
    size_t read(uint64_t offset, uint8_t* out, size_t n) const override {
        return io_->read(offset, out, n);
    }
    Failable<void> writeAt(uint64_t offset, const uint8_t* data, size_t n) override {
        // Counted before the write, so the fatal write is not done: with `killAt` 1 the process
        // dies before anything reaches the file through this object.
        step();
        return io_->writeAt(offset, data, n);
    }
    Failable<void> sync() override {
        Failable<void> synced = io_->sync();
        // Counted after the sync, so the process dies with the samples safely down and the address
        // journal perhaps still there. That is the state in which a careless second merge would
        // double them.
        step();
        return synced;
    }
    Failable<void> truncate(uint64_t n) override { return io_->truncate(n); }

  private:
    void step() {
        // Equal at one step at most. A `killAt` beyond the last step lets the merge run to its
        // end.
        if (++steps_ == killAt_) {
            kill(getpid(), SIGKILL);
        }
    }
    std::unique_ptr<JournalIo> io_;
    int killAt_;
    int steps_ = 0;
};

// A program killed at any write of a merge loses no sample, and the next
// merge leaves each sample once, under the serial number alone.
TEST(DeviceJournalsMerge, AMergeCutShortAnywhereIsFinishedByTheNextWithoutDoubles) {
    constexpr int kOwn = 3;
    constexpr int kKept = 6;
    // The writes of the merge: its samples and the sync, and a few past it.
    for (int killAt = 1; killAt <= kKept + 3; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        TempFolder dir;
        {
            // Made and closed before the fork, so that no writer thread is running when the
            // process is copied.
            DeviceJournals journals(onFolder(dir.path()));
            appendSamples(journals, "sn5", 1, 0, kOwn, 5, 2);
            appendSamples(journals, "addr2", 2, 100, kKept, 0, 2);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DeviceJournalsOptions o = onFolder(dir.path());
            o.open = [killAt](const std::string& path) -> Failable<std::unique_ptr<JournalIo>> {
                Failable<std::unique_ptr<JournalIo>> io = openJournalFile(path);
                // Only the target counts steps. A failed opening is handed on as it is, without
                // being unwrapped.
                if (io && path.ends_with("sn5.vornj")) {
                    return std::unique_ptr<JournalIo>(
                        std::make_unique<KillingIo>(std::move(*io), killAt));
                }
                return io;
            };
            {
                // The scope matters: leaving it finishes the queued merge, while _exit runs no
                // destructors and would drop it.
                DeviceJournals journals(o);
                journals.merge("addr2", "sn5", 5);
            }
            _exit(0);
        }
        int status = 0;
        // How the child ended is not checked, because for a late step it may finish the merge and
        // exit normally.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Until the journal is removed, every sample kept is still there.
        if (fs::exists(dir.file("addr2.vornj"))) {
            EXPECT_EQ(keptIn(dir.file("addr2.vornj")).size(), static_cast<size_t>(kKept));
        }
        {
            // The second merge uses ordinary files and has to finish from whatever state the first
            // one left.
            DeviceJournals journals(onFolder(dir.path()));
            journals.merge("addr2", "sn5", 5);
        }
        EXPECT_FALSE(fs::exists(dir.file("addr2.vornj")));
        // Opening the journal again may have marked the cut with a gap.
        std::vector<Kept> kept;
        for (const Kept& k : keptIn(dir.file("sn5.vornj"))) {
            // Gaps have no pressure and are no samples, so they are left out before the
            // comparison.
            if (!isNoValue(k.pressure)) {
                kept.push_back(k);
            }
        }
        // Nine samples in order, seconds 0 to 2 and 100 to 105, each once: both a loss and a
        // double would make the lists differ.
        EXPECT_EQ(kept, merged(kOwn, kKept));
    }
}

}  // namespace
