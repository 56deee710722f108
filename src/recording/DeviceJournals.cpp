/*
 * Keeps a journal of samples for each device and writes them all on a single background thread.
 * Callers put tasks in queue_ under mutex_; run() takes the queue in batches and perform() carries
 * them out in order, so a load sees the samples appended before it. Devices and their writers are
 * touched by that thread alone and need no lock, while what callers ask for (notices, keys, the
 * count of failing journals) is shared under mutex_. A failing journal is tried again after a
 * pause. The free functions at the end list and read journal files without a writer.
 */
#include "recording/DeviceJournals.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The notices speak errno; a writer that never opened has none to give.
int errnoOf(const JournalWriter& writer) {
    return writer.failure() ? writer.failure()->error : 0;
}

constexpr const char* kExtension = ".vornj";

// Paths are UTF-8 in std::string throughout.
fs::path toPath(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}
std::string fromPath(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A name beside `path` that is not taken yet.
std::string freeSetAsideName(const std::string& path) {
    std::string name = path + ".unknown";
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as a taken name. The
    // names run x.vornj.unknown, x.vornj.unknown.1, x.vornj.unknown.2, and listJournals passes
    // over them because their extension is not .vornj.
    for (int k = 1; fs::exists(fs::symlink_status(toPath(name), ec)); ++k) {
        name = path + ".unknown." + std::to_string(k);
    }
    return name;
}

// A sample as a merge compares it, without the device number that the
// merge stamps anew.
using SampleKey = std::tuple<int64_t, uint16_t, uint32_t, uint32_t, uint8_t>;
// The floats are compared by their bits: a NaN then equals itself, and the map keyed by this tuple
// keeps a valid order.
SampleKey sampleKey(const JournalSample& s) {
    return {s.utcSeconds, s.milliseconds, std::bit_cast<uint32_t>(s.pressure),
            std::bit_cast<uint32_t>(s.temperature), s.address};
}

void recordInto(MeasurementHistory& history, const JournalSample& s) {
    history.recordUtc(s.utcSeconds, s.pressure, s.temperature, s.device);
    history.advanceCounter();
}

}  // namespace

std::string journalKey(std::optional<uint16_t> serialNumber, uint8_t address) {
    // Tests whether there is a serial number, not its value: 0 gives "sn0", while none at address
    // 7 gives "addr7".
    return serialNumber ? "sn" + std::to_string(*serialNumber) : "addr" + std::to_string(address);
}

std::string journalPath(const std::string& folder, const std::string& key) {
    return folder + "/" + key + kExtension;
}

std::string journalFolderOf(const std::string& program) {
#ifdef _WIN32
    // Journals are big and of this machine: the local application data
    // (Qt's AppLocalDataLocation), not the roaming one.
    std::string base;
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA")) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, local, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
            base.resize(static_cast<size_t>(n));
            WideCharToMultiByte(CP_UTF8, 0, local, -1, base.data(), n, nullptr, nullptr);
            base.resize(static_cast<size_t>(n - 1));
        }
    }
    return base + "/" + program + "/journals";
#else
    // As QStandardPaths does (Qt 6 takes even a relative XDG_DATA_HOME).
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] != '\0') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.local/share";
    }
    return base + "/" + program + "/journals";
#endif
}

// One journal as the writer thread sees it. `failing` is counted in failing_, so the two must
// change together; retryAt matters only while `failing` is set.
struct DeviceJournals::Device {
    std::string key;
    std::unique_ptr<JournalWriter> writer;
    bool failing = false;
    bool heldElsewhere = false;  // for the whole run
    Clock::time_point retryAt;
};

DeviceJournals::DeviceJournals(DeviceJournalsOptions options) : options_(std::move(options)) {
    if (options_.folder.empty()) {
        options_.folder = ".";
    }
    if (options_.capacity == 0) {
        options_.capacity = 1;
    }
    if (!options_.clock) {
        options_.clock = [] { return Clock::now(); };
    }
    if (!options_.open) {
        options_.open = openJournalFile;
    }
    // Started last, because run() reads the options filled in above.
    thread_ = std::thread([this] { run(); });
}

DeviceJournals::~DeviceJournals() {
    {
        // Set under the lock, or the thread could test stop_ just before the change and miss the
        // wake-up. run() leaves only once the queue is empty, so what was appended before this is
        // still carried out.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void DeviceJournals::append(const std::string& key, int64_t utc, float pressure, float temperature,
                            uint16_t device, uint8_t address, uint16_t milliseconds,
                            SampleOutcome outcome, uint8_t exceptionCode) {
    Task task;
    task.kind = Task::Kind::Append;
    task.key = key;
    task.sample.utcSeconds = utc;
    task.sample.milliseconds = milliseconds;
    task.sample.pressure = pressure;
    task.sample.temperature = temperature;
    task.sample.device = device;
    task.sample.address = address;
    task.sample.outcome = outcome;
    task.sample.exceptionCode = exceptionCode;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // Taken before the push. If the thread is busy with an earlier batch, the wake-up finds
        // nobody waiting, which does no harm: run() tests the queue before it sleeps.
        first = queue_.empty();
        queue_.push_back(std::move(task));
    }
    // The writer is woken once per batch; a queue already waiting was told.
    if (first) {
        wake_.notify_one();
    }
}

void DeviceJournals::setWritten(std::function<void(const std::string& key)> written) {
    // tellWritten holds this mutex through the callback, which runs on the writer thread. Once a
    // caller on another thread returns from here, the former callback is not running and will not
    // be called again.
    std::lock_guard lock(writtenMutex_);
    written_ = std::move(written);
}

void DeviceJournals::tellWritten(const std::string& key) {
    std::lock_guard lock(writtenMutex_);
    if (written_) {
        written_(key);
    }
}

void DeviceJournals::load(
    const std::string& key,
    std::function<void(std::unique_ptr<MeasurementHistory>, RecoveryReport)> done) {
    Task task;
    task.kind = Task::Kind::Load;
    task.key = key;
    // Called on the writer thread, also when the journal cannot be opened; the history is then
    // empty.
    task.done = std::move(done);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

RecoveryReport DeviceJournals::loadInto(const std::string& key, MeasurementHistory& into) {
    std::promise<RecoveryReport> result;
    Task task;
    task.kind = Task::Kind::Load;
    task.key = key;
    // The writer thread fills the caller's own history, and the wait below keeps it in place
    // meanwhile. Called on the writer thread itself, say from a callback, this would wait for
    // ever.
    task.into = &into;
    task.done = [&](std::unique_ptr<MeasurementHistory>, RecoveryReport report) {
        result.set_value(std::move(report));
    };
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get_future().get();
}

void DeviceJournals::clear(const std::string& key) {
    Task task;
    task.kind = Task::Kind::Clear;
    task.key = key;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void DeviceJournals::merge(const std::string& from, const std::string& to, uint16_t device) {
    Task task;
    task.kind = Task::Kind::Merge;
    task.key = to;
    task.from = from;
    task.sample.device = device;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool DeviceJournals::take(const std::string& key) {
    std::promise<bool> result;
    Task task;
    task.kind = Task::Kind::Take;
    task.key = key;
    task.done = [&](std::unique_ptr<MeasurementHistory>, RecoveryReport) {
        // Asked on the writer thread after perform() has tried to open the journal, and with
        // mutex_ free, since ours() takes it.
        result.set_value(ours(key));
    };
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get_future().get();
}

bool DeviceJournals::ours(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return ours_.count(key) > 0;
}

std::optional<std::string> DeviceJournals::takeHeldElsewhere() {
    std::lock_guard lock(mutex_);
    if (heldElsewhere_.empty()) {
        return std::nullopt;
    }
    std::string key = std::move(heldElsewhere_.front());
    heldElsewhere_.erase(heldElsewhere_.begin());
    return key;
}

std::optional<JournalNotice> DeviceJournals::takeNotice() {
    std::lock_guard lock(mutex_);
    if (notices_.empty()) {
        return std::nullopt;
    }
    JournalNotice notice = std::move(notices_.front());
    notices_.erase(notices_.begin());
    return notice;
}

bool DeviceJournals::failed() const {
    std::lock_guard lock(mutex_);
    return failing_ > 0;
}

void DeviceJournals::waitWritten() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: run() empties it when it takes a batch, and busy_ covers the
    // time until that batch is done.
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void DeviceJournals::syncNow() {
    Task task;
    task.kind = Task::Kind::Sync;
    {
        std::lock_guard lock(mutex_);
        // Queued behind what is there already, so the samples appended before this call are
        // written first and then synced.
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    waitWritten();
}

// Without tasks it still wakes once a tick, a quarter of the sync interval held between 10 ms and
// 1 s. An interval of 2 s gives 500 ms, one of a minute gives 1 s.
void DeviceJournals::run() {
    // Idle journals are synced on time too, not only at their next sample.
    const auto tick = std::clamp(options_.syncInterval / 4, std::chrono::milliseconds(10),
                                 std::chrono::milliseconds(1000));
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, tick, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            // Tested only with an empty queue, so tasks still waiting at shutdown are carried out
            // first.
            if (stop_) {
                break;
            }
            busy_ = true;
            lock.unlock();
            syncAll(false);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
            continue;
        }
        // All that is queued at once: one lock for many samples.
        std::deque<Task> batch;
        batch.swap(queue_);
        busy_ = true;
        // The work runs unlocked: callers can go on queueing while the disk is slow, and
        // noteFailure, noteResumed and others take mutex_ themselves.
        lock.unlock();
        for (Task& task : batch) {
            perform(task);
        }
        batch.clear();
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
    lock.unlock();
    syncAll(true);
    devices_.clear();
}

void DeviceJournals::perform(Task& task) {
    const Clock::time_point now = options_.clock();
    if (task.kind == Task::Kind::Sync) {
        syncAll(true);
        return;
    }
    if (task.kind == Task::Kind::Merge) {
        performMerge(task);
        return;
    }
    Device& d = device(task.key);
    // A load that opens the journal reads it while opening it.
    const bool unwritable = !writable(d, now, task.kind == Task::Kind::Load ? &task : nullptr);
    // Must come before the test below. openDevice may have read the journal and answered the load,
    // and yet have failed afterwards; a second deliver() would record the samples twice and call
    // `done` again.
    if (task.read) {
        return;
    }
    if (unwritable) {
        // The outage goes on; its samples stay in the window's memory only,
        // and what the journal holds can still be read.
        if (task.kind == Task::Kind::Load || task.kind == Task::Kind::Take) {
            deliver(task, d);
        }
        return;
    }
    switch (task.kind) {
        case Task::Kind::Append:
            if (d.writer->append(task.sample, now)) {
                // writable() may have let a failing journal through after a good retry; only the
                // write that follows clears the mark.
                noteResumed(d);
                tellWritten(task.key);
            } else {
                noteFailure(d, errnoOf(*d.writer));
            }
            break;
        case Task::Kind::Clear:
            if (d.writer->clear(now)) {
                noteResumed(d);
            } else {
                noteFailure(d, errnoOf(*d.writer));
            }
            break;
        case Task::Kind::Load:
        case Task::Kind::Take:
            deliver(task, d);
            break;
        case Task::Kind::Sync:
        case Task::Kind::Merge:
            break;
    }
}

bool DeviceJournals::writable(Device& d, Clock::time_point now, Task* load) {
    // These two cases touch no disk. With a retry interval of 10 s, a failure at second 100 makes
    // the samples before second 110 pass by at once, and the first one from then on tries again.
    if (d.heldElsewhere || (d.failing && now < d.retryAt)) {
        return false;
    }
    if (!d.writer || !d.writer->isOpen()) {
        return openDevice(d, load);
    }
    if (d.failing && !d.writer->retry()) {
        noteFailure(d, errnoOf(*d.writer));
        return false;
    }
    return true;
}

void DeviceJournals::performMerge(const Task& task) {
    std::error_code ec;
    if (!fs::exists(toPath(journalPath(options_.folder, task.from)), ec)) {
        return;
    }
    // Both ends must be ours: another process's journal is left alone.
    if (!writable(device(task.key), options_.clock())) {
        return;
    }
    // Our own writer of `from` gives the disk all it has written first.
    closeDevice(task.from);
    const std::string fromPath = journalPath(options_.folder, task.from);
    // Read through the locked file itself, without a writer that would mark a gap.
    Failable<std::unique_ptr<JournalIo>> opened = options_.open(fromPath);
    if (!opened) {
        if (opened.error() == EWOULDBLOCK) {
            Device& d = device(task.from);
            if (!d.heldElsewhere) {
                d.heldElsewhere = true;
                std::lock_guard lock(mutex_);
                heldElsewhere_.push_back(d.key);
            }
        }
        return;
    }
    std::unique_ptr<JournalIo> source = std::move(*opened);
    uint64_t count = 0;
    // Set to opposite extremes so that the first sample sets both. The range keeps `written` down
    // to those samples of the target that could match.
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t last = std::numeric_limits<int64_t>::min();
    const RecoveryReport kept =
        recoverJournal(*source, options_.capacity, [&](const JournalSample& s) {
            ++count;
            first = std::min(first, s.utcSeconds);
            last = std::max(last, s.utcSeconds);
        });
    if (kept.header == RecoveryReport::HeaderState::OtherFormat) {
        return;  // not a journal of ours: left alone
    }
    if (count > 0) {
        const Clock::time_point now = options_.clock();
        Device& d = device(task.key);
        if (!writable(d, now)) {
            return;
        }
        // What an earlier merge cut short has already written.
        std::map<SampleKey, uint64_t> written;
        recoverJournal(d.writer->source(), d.writer->capacity(), [&](const JournalSample& s) {
            if (s.utcSeconds >= first && s.utcSeconds <= last) {
                // Counted, not just marked: if the source holds two equal samples and one was
                // written before, the count of 1 skips the first and lets the second be appended.
                ++written[sampleKey(s)];
            }
        });
        bool ok = true;
        recoverJournal(*source, options_.capacity, [&](JournalSample s) {
            // The callback cannot stop the reading, so after a failed append the remaining samples
            // are passed over here; the source file stays for the next merge.
            if (!ok) {
                return;
            }
            if (const auto found = written.find(sampleKey(s));
                found != written.end() && found->second > 0) {
                --found->second;
                return;
            }
            s.device = task.sample.device;
            ok = d.writer->append(s, now);
        });
        // Only what is on the disk may leave the address's journal.
        if (!ok || !d.writer->sync()) {
            noteFailure(d, errnoOf(*d.writer));
            return;
        }
        noteResumed(d);
        tellWritten(task.key);
    }
    // Left in place when this fails: the next merge finds it all written.
    source.reset();
    (void)removeJournalFile(fromPath);
}

// Forgets the device and destroys its writer; the next use of the key starts afresh through
// device(). A failing one is taken off the count first, or failed() would stay true for a journal
// that is no longer there.
void DeviceJournals::closeDevice(const std::string& key) {
    const auto found = devices_.find(key);
    if (found == devices_.end()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (found->second->failing) {
            --failing_;
        }
        ours_.erase(key);
    }
    devices_.erase(found);
}

// Without an open writer the task still gets its answer, with an empty report, so loadInto and
// take do not wait for ever.
void DeviceJournals::deliver(Task& task, Device& d) {
    RecoveryReport report;
    if (d.writer && d.writer->isOpen()) {
        report = recoverJournal(d.writer->source(), options_.capacity, sinkOf(task));
    }
    finish(task, std::move(report));
}

// The returned function refers to the caller's history or to one made here for the task, so it may
// be used only until finish() hands that history over.
std::function<void(const JournalSample&)> DeviceJournals::sinkOf(Task& task) {
    if (!task.into && !task.loaded) {
        task.loaded = std::make_unique<MeasurementHistory>();
    }
    MeasurementHistory& into = task.into ? *task.into : *task.loaded;
    return [&into](const JournalSample& s) { recordInto(into, s); };
}

// Marks the task as answered, which perform() checks. When no sink was asked for, as with a
// journal that did not open, `done` gets an empty history; when the caller gave its own, the
// pointer is null.
void DeviceJournals::finish(Task& task, RecoveryReport report) {
    task.read = true;
    if (!task.into && !task.loaded) {
        task.loaded = std::make_unique<MeasurementHistory>();
    }
    if (task.done) {
        task.done(std::move(task.loaded), std::move(report));
    }
}

// Makes the entry on first use and opens nothing. The Device lives on the heap, so the reference
// holds while other devices are added, until closeDevice removes this one.
DeviceJournals::Device& DeviceJournals::device(const std::string& key) {
    auto& slot = devices_[key];
    if (!slot) {
        slot = std::make_unique<Device>();
        slot->key = key;
    }
    return *slot;
}

bool DeviceJournals::openDevice(Device& d, Task* load) {
    const Clock::time_point now = options_.clock();
    const std::string path = journalPath(options_.folder, d.key);
    // The first try may meet a file in another format and set it aside; the second then opens a
    // new one. If that is foreign too, the loop ends in EIO.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Failable<std::unique_ptr<JournalIo>> io = options_.open(path);
        if (!io && io.error() == EWOULDBLOCK) {
            // Not counted as a failure: there is no notice and no retry, and writable() refuses
            // the journal from now on.
            d.heldElsewhere = true;
            std::lock_guard lock(mutex_);
            heldElsewhere_.push_back(d.key);
            return false;
        }
        if (!io) {
            noteFailure(d, io.error() != 0 ? io.error() : EIO);
            return false;
        }
        d.writer = std::make_unique<JournalWriter>(std::move(*io), options_.capacity, d.key,
                                                   options_.syncInterval);
        if (options_.numberFrom) {
            d.writer->numberFrom(options_.numberFrom(d.key));
        }
        RecoveryReport report;
        if (load) {
            JournalWriter::OpenedAndRead opened = d.writer->openAndRead(now, sinkOf(*load));
            report = opened.opened;
            // Opening does not have to yield a reading: with `read` empty the load stays
            // unanswered, and perform() reads the journal through deliver().
            if (opened.read) {
                finish(*load, std::move(*opened.read));
            }
        } else {
            report = d.writer->open(now);
        }
        if (report.header != RecoveryReport::HeaderState::OtherFormat) {
            if (d.writer->failed()) {
                noteFailure(d, errnoOf(*d.writer));
                return false;
            }
            // Takes mutex_ itself, so it has to come before the lock below.
            noteResumed(d);
            std::lock_guard lock(mutex_);
            ours_.insert(d.key);
            return true;
        }
        // Somebody else's file: set it aside untouched and begin a new one.
        d.writer.reset();
        std::error_code ec;
        const std::string aside = freeSetAsideName(path);
        fs::rename(toPath(path), toPath(aside), ec);
        if (ec) {
            noteFailure(d, ec.value());
            return false;
        }
        std::lock_guard lock(mutex_);
        notices_.push_back({JournalNotice::Kind::SetAside, 0, fromPath(toPath(aside).filename())});
    }
    noteFailure(d, EIO);
    return false;
}

// Each failure moves the retry time on, but the mark and the count change only at the first.
// Notices follow the count, not the device: if two journals fail on a full disk, the step from 0
// to 1 gives one Failing notice, and Resumed comes when the second has recovered and the count is
// back at 0.
void DeviceJournals::noteFailure(Device& d, int error) {
    d.retryAt = options_.clock() + options_.retryInterval;
    if (d.failing) {
        return;
    }
    d.failing = true;
    std::lock_guard lock(mutex_);
    if (failing_++ == 0) {
        notices_.push_back({JournalNotice::Kind::Failing, error, {}});
    }
}

void DeviceJournals::noteResumed(Device& d) {
    if (!d.failing) {
        return;
    }
    d.failing = false;
    std::lock_guard lock(mutex_);
    if (--failing_ == 0) {
        notices_.push_back({JournalNotice::Kind::Resumed, 0, {}});
    }
}

void DeviceJournals::syncAll(bool force) {
    const Clock::time_point now = options_.clock();
    for (auto& [key, d] : devices_) {
        // Failing journals are left out, as writable() decides when to try them again.
        if (!d->writer || !d->writer->isOpen() || d->failing) {
            continue;
        }
        const bool ok = force ? d->writer->sync() : d->writer->syncIfDue(now);
        if (!ok) {
            noteFailure(*d, errnoOf(*d->writer));
        }
    }
}

std::vector<JournalInfo> listJournals(const std::string& folder) {
    std::vector<JournalInfo> found;
    std::error_code ec;
    // A folder that is not there gives an empty list: with `ec` the iterator starts at its end
    // instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(toPath(folder), ec)) {
        const fs::path& p = entry.path();
        // is_regular_file follows links, so links need a test of their own.
        if (p.extension() != kExtension || !entry.is_regular_file(ec) || entry.is_symlink(ec)) {
            continue;
        }
        JournalInfo info;
        info.path = fromPath(p);
        const Failable<std::unique_ptr<JournalSource>> source = openJournalForReading(info.path);
        if (!source) {
            continue;
        }
        const RecoveryReport report =
            recoverJournal(**source, HISTORY_CAPACITY, [&](const JournalSample& s) {
                // First and last go by the order in the journal, not by the smallest and largest
                // time; the device and address are those of the last sample.
                if (info.samples++ == 0) {
                    info.firstUtc = s.utcSeconds;
                }
                info.lastUtc = s.utcSeconds;
                info.device = s.device;
                info.lastAddress = s.address;
            });
        if (report.header == RecoveryReport::HeaderState::OtherFormat) {
            continue;
        }
        // The key written in the journal wins over the file's name, so a renamed file keeps its
        // key; sn12.vornj without one is listed as sn12.
        info.key = report.key.empty() ? fromPath(p.stem()) : report.key;
        found.push_back(std::move(info));
    }
    // Keys are compared as text, so sn10 comes before sn9.
    std::sort(found.begin(), found.end(),
              [](const JournalInfo& a, const JournalInfo& b) { return a.key < b.key; });
    return found;
}

RecoveryReport readJournalFile(const std::string& path, MeasurementHistory& into) {
    const Failable<std::unique_ptr<JournalSource>> source = openJournalForReading(path);
    // A file that cannot be opened gives a default report and leaves `into` as it was.
    if (!source) {
        return {};
    }
    return recoverJournal(**source, HISTORY_CAPACITY,
                          [&](const JournalSample& s) { recordInto(into, s); });
}
