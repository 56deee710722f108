#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "recording/MeasurementHistory.h"

// The measurement history's copy on disk, so a crash, a power cut or a
// restart loses at most the last seconds of a recording.
//
// File layout, all little-endian:
//   header, 32 bytes: magic "VORNJRNL"; version (u32); record size (u32);
//     capacity in records (u32); slot of the next record (u32); number of
//     records held (u32); CRC-16 of the 28 bytes before it (u32).
//   then `capacity` slots of 16 bytes: UTC seconds since 1970 (u32), pressure
//     (f32), temperature (f32), device number (u16), CRC-16 of the 14 bytes
//     before it (u16).
//
// The file is a ring of the history's capacity, like the history itself: once
// full, each new record replaces the oldest in place and the header moves the
// next slot on. So a tick costs two small writes whatever the size, and the
// oldest part is trimmed without ever rewriting the 41 MB that a full journal
// holds (trimming in chunks would stall a tick for that long now and then).
//
// Errors are values: a journal that cannot be written says so once and then
// stays quiet, while the history in memory goes on.

struct JournalOptions {
    QString path;                          // empty: Journal::defaultPath()
    uint32_t capacity = HISTORY_CAPACITY;  // tests use smaller rings
    std::chrono::milliseconds syncInterval{10000};
    // Decides when a sync is due; default: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class Journal {
  public:
    static constexpr uint32_t kVersion = 1;
    static constexpr size_t kHeaderSize = 32;
    static constexpr size_t kRecordSize = 16;

    enum class Opened {
        Fresh,      // no journal, or an empty one: a new one begins
        Loaded,     // earlier runs are back in the history
        Repaired,   // loaded up to its last whole record; damage dropped
        SetAside,   // unknown format or version: renamed, a new one begins
        Unwritable  // cannot be created or written; what it held is loaded
    };
    struct OpenReport {
        Opened outcome = Opened::Fresh;
        size_t samples = 0;    // records put into the history, the gap included
        QString setAsidePath;  // where an unknown journal was moved
        QString reason;        // why it is unwritable
    };

    // journal.vornj in the user's data folder.
    static QString defaultPath();

    explicit Journal(JournalOptions options = {});
    ~Journal();  // syncs what was written, then closes
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Loads the journal into `history` (after what it already holds), marks
    // the time the program was not recording with one gap sample, and opens
    // the journal for appending. Call once, before the first tick.
    OpenReport open(MeasurementHistory& history);

    // One tick's sample, written to the file at once; a sync is started
    // when the last one is a sync interval old. Does nothing once failed.
    void append(int64_t utcSeconds, float pressure, float temperature, uint16_t device);
    // The sample the history recorded last.
    void appendNewest(const MeasurementHistory& history);

    // Empties the history and the journal. A journal that had failed is tried
    // again.
    void clear(MeasurementHistory& history);

    bool failed() const;
    // The failure's text the first time it is asked for after the journal
    // failed; nothing before and every time after.
    std::optional<QString> takeFailureNotice();

    QString path() const { return path_; }

    // For tests: records appended since open; those covered by the last sync
    // asked for; those in the file; those known to be on the disk.
    // waitWritten() waits until the queue is in the file; syncNow() until it
    // is on the disk.
    uint64_t appended() const { return appended_.load(); }
    uint64_t syncRequestedThrough() const { return requestedThrough_; }
    uint64_t writtenThrough() const;
    uint64_t syncedThrough() const;
    void waitWritten();
    void syncNow();

  private:
    struct Header {
        uint32_t capacity = 0;
        uint32_t next = 0;
        uint32_t count = 0;
    };
    void writeHeader();
    void fail(int error);
    bool createFresh(OpenReport& report);
    bool rewriteFrom(const MeasurementHistory& history, size_t records);
    void startSyncThread();
    void stopSyncThread();
    void writeLoop();

    struct Pending {
        uint32_t slot;
        uint32_t next;  // the header's next slot and count after this record
        uint32_t count;
        uint8_t bytes[kRecordSize];
    };

    JournalOptions options_;
    QString path_;
    int fd_ = -1;
    Header header_;

    bool failed_ = false;
    bool noticeTaken_ = false;
    int error_ = 0;

    std::atomic<uint64_t> appended_{0};
    uint64_t requestedThrough_ = 0;
    std::chrono::steady_clock::time_point lastRequest_;

    // Shared with the writer thread.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<Pending> pending_;
    uint64_t queuedThrough_ = 0;
    bool stop_ = false;
    bool busy_ = false;
    bool syncWanted_ = false;
    uint64_t writtenThrough_ = 0;
    uint64_t syncedThrough_ = 0;
    int syncError_ = 0;  // the writer's failure
    std::thread syncer_;
};

// The status bar's texts for an open and for a failure.
QString journalOpenNotice(const Journal::OpenReport& report);
QString journalFailureText(int error);
