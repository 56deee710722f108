#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recording/JournalIo.h"
#include "recording/JournalRecovery.h"
#include "recording/JournalWriter.h"
#include "recording/MeasurementHistory.h"
#include "recording/SystemFailure.h"

// Every device on the line keeps a recording and a journal of its own, keyed
// by serial number so it follows the device across an address change.

struct DeviceJournalsOptions {
    std::string folder;  // each program gives its own (journalFolderOf); empty: the current one
    uint32_t capacity = HISTORY_CAPACITY;
    std::chrono::milliseconds syncInterval{5000};
    // How long a journal that failed to write waits before it tries again.
    std::chrono::milliseconds retryInterval{10000};
    // Decides when a sync or a retry is due; default: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // The lowest sequence a journal's new samples may take (JournalWriter::
    // numberFrom); default: where its records end.
    std::function<uint64_t(const std::string& key)> numberFrom;
    // Opens a journal's file; default: openJournalFile.
    std::function<Failable<std::unique_ptr<JournalIo>>(const std::string& path)> open;
};

// "sn<serial>" for a device that told its serial number, else "addr<address>".
std::string journalKey(std::optional<uint16_t> serialNumber, uint8_t address);
// <folder>/<key>.vornj
std::string journalPath(const std::string& folder, const std::string& key);
// The data folder of `program` + "/journals": on Linux the folder Qt's
// QStandardPaths::AppDataLocation names for an application of that name,
// computed without Qt; on Windows under %LOCALAPPDATA%.
std::string journalFolderOf(const std::string& program);

// What the journals tell their user, who words it.
struct JournalNotice {
    enum class Kind {
        Failing,   // a journal cannot be written: `error` (errno) says why
        Resumed,   // writing goes on again
        SetAside,  // a file of another format was in a journal's place
    };
    Kind kind = Kind::Failing;
    int error = 0;
    std::string fileName;  // SetAside: the name it was moved to

    bool operator==(const JournalNotice&) const = default;
};

// Every device's journal behind one writer thread: the caller never waits on
// the disk. A journal opens on its first append.
class DeviceJournals {
  public:
    explicit DeviceJournals(DeviceJournalsOptions options = {});
    ~DeviceJournals();  // writes and syncs all that is queued, then joins
    DeviceJournals(const DeviceJournals&) = delete;
    DeviceJournals& operator=(const DeviceJournals&) = delete;

    // Any thread; queues the sample and returns. `milliseconds` past `utc`.
    void append(const std::string& key, int64_t utc, float pressure, float temperature,
                uint16_t device, uint8_t address, uint16_t milliseconds = 0,
                SampleOutcome outcome = SampleOutcome::NotKept, uint8_t exceptionCode = 0);
    // Called on the writer thread with the key of each journal a sample has
    // just gone into (an append, or a merge's samples), so that a reader
    // need not look for them. Replacing it waits for a call under way.
    void setWritten(std::function<void(const std::string& key)> written);
    // Reads the device's journal into a new recording on the writer thread,
    // after every append queued before it, and hands it to done there.
    void load(const std::string& key,
              std::function<void(std::unique_ptr<MeasurementHistory>, RecoveryReport)> done);
    // The same, waiting for it: for worker threads, never the window's.
    RecoveryReport loadInto(const std::string& key, MeasurementHistory& into);
    // Empties that device's journal.
    void clear(const std::string& key);
    // The samples of journal `from` (a device's, kept under its address)
    // join the end of journal `to` (its serial number's) in their order,
    // stamped with `device`, and `from` is removed once they are on the disk.
    // A merge cut short (a crash) is done again by the next one: what `to`
    // already holds of `from` is not written twice. Until `to` can be
    // written, `from` stays as it is. Nothing happens without `from`.
    void merge(const std::string& from, const std::string& to, uint16_t device);

    // Opens the device's journal now, waiting for it: false when another
    // process writes it (then nothing of it is used here). For the
    // collector's threads, never the window's.
    bool take(const std::string& key);
    // The journal opened here and is ours to write and read. Any thread.
    bool ours(const std::string& key) const;
    // Each journal found held by another process, once: nothing of it is
    // read, written or merged here.
    std::optional<std::string> takeHeldElsewhere();

    // A failure once per outage, and Resumed once when writing goes on
    // again; nothing in between.
    std::optional<JournalNotice> takeNotice();
    bool failed() const;

    // For tests: waits until all queued is in the files, or on the disk.
    void waitWritten();
    void syncNow();
    std::string folder() const { return options_.folder; }

  private:
    struct Device;
    struct Task {
        enum class Kind { Append, Load, Clear, Sync, Merge, Take } kind = Kind::Append;
        std::string key;
        std::string from;  // a merge's
        JournalSample sample;
        std::function<void(std::unique_ptr<MeasurementHistory>, RecoveryReport)> done;
        MeasurementHistory* into = nullptr;          // loadInto's; else a new recording
        std::unique_ptr<MeasurementHistory> loaded;  // the new recording
        bool read = false;                           // done has been called
    };
    void run();
    void perform(Task& task);
    // Whether `d` can be written now, opening or retrying it if need be.
    // A `load` that opens it is read then.
    bool writable(Device& d, std::chrono::steady_clock::time_point now, Task* load = nullptr);
    void performMerge(const Task& task);
    // Closes a device's journal and forgets it.
    void closeDevice(const std::string& key);
    Device& device(const std::string& key);
    bool openDevice(Device& d, Task* load = nullptr);
    void deliver(Task& task, Device& d);
    // Where a load's samples go, and its end.
    std::function<void(const JournalSample&)> sinkOf(Task& task);
    void finish(Task& task, RecoveryReport report);
    void noteFailure(Device& d, int error);
    void noteResumed(Device& d);
    void syncAll(bool force);
    void tellWritten(const std::string& key);

    DeviceJournalsOptions options_;
    std::map<std::string, std::unique_ptr<Device>> devices_;  // writer thread only

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> queue_;
    bool busy_ = false;
    bool stop_ = false;
    int failing_ = 0;  // devices whose journal fails now
    std::vector<JournalNotice> notices_;
    std::vector<std::string> heldElsewhere_;  // not yet taken
    std::set<std::string> ours_;              // opened and locked here
    std::mutex writtenMutex_;
    std::function<void(const std::string&)> written_;  // under writtenMutex_
    std::thread thread_;
};

// For reading journals without a running store, as vornctl's export does.
struct JournalInfo {
    std::string path;
    std::string key;
    uint16_t device = 0;      // of the newest sample
    uint8_t lastAddress = 0;  // of the newest sample
    int64_t firstUtc = 0;
    int64_t lastUtc = 0;
    uint64_t samples = 0;
};
// The journals in `folder`, sorted by key; reads, never writes.
std::vector<JournalInfo> listJournals(const std::string& folder);
// Loads one journal into `into`; never writes nor creates anything.
RecoveryReport readJournalFile(const std::string& path, MeasurementHistory& into);
