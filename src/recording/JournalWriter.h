#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recording/JournalIo.h"
#include "recording/JournalRecovery.h"

// One device's journal: each sample is written to its slot at once and the
// file is synced when the last sync is a sync interval old, so any sample
// appended more than that before a power cut is on the disk. Synchronous
// and for one thread; DeviceJournals runs it off the window's thread.
class JournalWriter {
  public:
    JournalWriter(std::unique_ptr<JournalIo> io, uint32_t capacity, std::string key,
                  std::chrono::milliseconds syncInterval = std::chrono::seconds(5));
    ~JournalWriter();  // syncs what was written
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Recovers what the file holds (handing it to sink, if given) to learn
    // where to go on. An empty file, or one without a header, gets one. A file
    // of another format is refused and left as it is: the report says so and
    // the caller sets it aside. A file made with another capacity keeps its
    // own. After a last sample that holds a value, one gap sample marks the
    // time nothing was recorded.
    RecoveryReport open(std::chrono::steady_clock::time_point now,
                        const std::function<void(const JournalSample&)>& sink = {});
    // As open(), and then hands sink what a recovery of the file right after
    // open() would: the gap it added included, the record that gap wrote
    // over left out. The records are read once, not twice as by open() and
    // recoverJournal(). `read` is that recovery's report; none when the
    // journal did not open.
    struct OpenedAndRead {
        RecoveryReport opened;
        std::optional<RecoveryReport> read;
    };
    OpenedAndRead openAndRead(std::chrono::steady_clock::time_point now,
                              const std::function<void(const JournalSample&)>& sink);
    bool isOpen() const { return open_; }

    // Before open(): new samples take no sequence below `sequence`, though
    // the file's records end lower. A reader that hands samples on before
    // they are synced (the MQTT sender) may have handed on numbers a power
    // cut took from the file; this keeps them from naming another sample.
    void numberFrom(uint64_t sequence) { numberFrom_ = sequence; }

    // Writes `s` with the next sequence (its own is ignored); syncs when due.
    // False on failure, and every append after it until retry().
    bool append(JournalSample s, std::chrono::steady_clock::time_point now);
    bool syncIfDue(std::chrono::steady_clock::time_point now);
    bool sync();
    // After a failure (a full disk): tries the sync again and lets appends
    // through; the sequence goes on from the last record written.
    bool retry();
    // Empties the journal: a new header and nothing else, synced. Numbering
    // goes on where it was, so a sequence number never stands for two
    // samples of the device, and whoever reads the journal by number (the
    // MQTT sender) goes on at once.
    bool clear(std::chrono::steady_clock::time_point now);

    // The file, for reading it back.
    const JournalSource& source() const { return *io_; }

    uint64_t nextSequence() const { return next_; }
    // Why the writer stopped (errno and the file's path), until retry() or
    // clear(); none while it writes.
    const std::optional<SystemFailure>& failure() const { return failure_; }
    bool failed() const { return failure_.has_value(); }
    uint32_t capacity() const { return capacity_; }
    const std::string& key() const { return key_; }

    // For the crash test only: a sync that does nothing, to show that the
    // test finds what such a writer loses.
    void skipSyncsForTest(bool skip) { skipSyncs_ = skip; }

  private:
    // The rest of opening, from what the first look found.
    void goOn(std::chrono::steady_clock::time_point now, const JournalScan& scan,
              RecoveryReport& report);
    Failable<void> writeHeader(uint64_t firstSequence);
    Failable<void> writeRecord(const JournalSample& s);
    // Keeps why `done` failed, if it did; true when it did not.
    bool succeeded(const Failable<void>& done);

    std::unique_ptr<JournalIo> io_;
    uint32_t capacity_;
    std::string key_;
    std::chrono::milliseconds syncInterval_;
    std::chrono::steady_clock::time_point lastSync_;
    uint64_t next_ = 0;
    uint64_t numberFrom_ = 0;
    JournalSample lastWritten_;
    bool gapWritten_ = false;  // by the last opening
    bool open_ = false;
    bool dirty_ = false;
    bool skipSyncs_ = false;
    std::optional<SystemFailure> failure_;
};
