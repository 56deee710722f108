#include "recording/JournalWriter.h"

#include <algorithm>
#include <cerrno>

JournalWriter::JournalWriter(std::unique_ptr<JournalIo> io, uint32_t capacity, std::string key,
                             std::chrono::milliseconds syncInterval)
    : io_(std::move(io)),
      capacity_(capacity == 0 ? 1 : capacity),
      key_(std::move(key)),
      syncInterval_(syncInterval) {}

JournalWriter::~JournalWriter() {
    if (open_ && !failed()) {
        sync();
    }
}

RecoveryReport JournalWriter::open(std::chrono::steady_clock::time_point now,
                                   const std::function<void(const JournalSample&)>& sink) {
    const JournalScan scan = scanJournal(*io_, capacity_);
    RecoveryReport report = readScannedJournal(*io_, scan, sink);
    goOn(now, scan, report);
    return report;
}

JournalWriter::OpenedAndRead JournalWriter::openAndRead(
    std::chrono::steady_clock::time_point now,
    const std::function<void(const JournalSample&)>& sink) {
    using State = RecoveryReport::HeaderState;
    JournalScan scan = scanJournal(*io_, capacity_);
    OpenedAndRead result;
    result.opened = scan.report;
    const bool sound = scan.report.header == State::Sound;
    goOn(now, scan, result.opened);
    if (!open_) {
        return result;
    }
    if (!sound) {
        // A header made anew, perhaps on an emptied file: look again.
        result.read = recoverJournal(*io_, capacity_, sink);
        return result;
    }
    // What opening added (the gap) ends the window now.
    scan.report.version = result.opened.version;
    if (gapWritten_) {
        scan.newest = lastWritten_;
        scan.report.nextSequence = next_;
    }
    result.read = readScannedJournal(*io_, scan, sink);
    return result;
}

void JournalWriter::goOn(std::chrono::steady_clock::time_point now, const JournalScan& scan,
                         RecoveryReport& report) {
    using State = RecoveryReport::HeaderState;
    open_ = false;
    gapWritten_ = false;
    failure_.reset();
    lastSync_ = now;
    switch (report.header) {
        case State::OtherFormat:
            return;
        case State::Sound:
            break;
        case State::Missing:
        case State::Damaged:
            // Whatever is not a sound record is of no use; the records that
            // are keep their slots under a header of the ring they fill.
            if (!scan.newest && !succeeded(io_->truncate(0))) {
                return;
            }
            break;
    }
    capacity_ = report.capacity;
    if (report.header != State::Sound) {
        if (!succeeded(writeHeader(0)) || !succeeded(io_->sync())) {
            return;
        }
        report.key = key_;
    } else if (report.version < kJournalVersion) {
        // Its records read the same in this version; only the header says
        // which, so that no older reader mistakes the milliseconds for part
        // of the sequence. One sector, written as clear() writes it.
        uint8_t bytes[kJournalHeaderSize];
        encodeHeader({capacity_, report.key, report.firstSequence}, bytes);
        if (!succeeded(io_->writeAt(0, bytes, sizeof bytes)) || !succeeded(io_->sync())) {
            return;
        }
        report.version = kJournalVersion;
    }
    next_ = std::max(report.nextSequence, numberFrom_);
    report.nextSequence = next_;
    open_ = true;
    dirty_ = false;
    // The newest record is the last one recovery hands over.
    const std::optional<JournalSample>& last = scan.newest;
    if (last && !(isNoValue(last->pressure) && isNoValue(last->temperature))) {
        JournalSample gap = *last;
        gap.utcSeconds = last->utcSeconds + 1;
        gap.pressure = NO_VALUE;
        gap.temperature = NO_VALUE;
        gap.outcome = SampleOutcome::NotKept;
        gapWritten_ = append(gap, now);
    }
}

bool JournalWriter::append(JournalSample s, std::chrono::steady_clock::time_point now) {
    if (!open_ || failed()) {
        return false;
    }
    s.sequence = next_;
    if (!succeeded(writeRecord(s))) {
        return false;
    }
    lastWritten_ = s;
    ++next_;
    dirty_ = true;
    return syncIfDue(now);
}

bool JournalWriter::syncIfDue(std::chrono::steady_clock::time_point now) {
    if (!dirty_ || now - lastSync_ < syncInterval_) {
        return !failed();
    }
    lastSync_ = now;
    return sync();
}

bool JournalWriter::sync() {
    if (!open_ || failed()) {
        return false;
    }
    if (!skipSyncs_ && !succeeded(io_->sync())) {
        return false;
    }
    dirty_ = false;
    return true;
}

bool JournalWriter::retry() {
    if (!open_) {
        return false;
    }
    failure_.reset();
    return !dirty_ || sync();
}

bool JournalWriter::clear(std::chrono::steady_clock::time_point now) {
    if (!open_) {
        return false;
    }
    failure_.reset();
    // The header on the disk first: a cut after it leaves old records below
    // its first sequence, which recovery leaves out; cut short before it,
    // the file could lose its records and keep the old header, numbered anew.
    if (!succeeded(writeHeader(next_)) || !succeeded(io_->sync()) ||
        !succeeded(io_->truncate(kJournalHeaderSize)) || !succeeded(io_->sync())) {
        return false;
    }
    dirty_ = false;
    lastSync_ = now;
    return true;
}

Failable<void> JournalWriter::writeHeader(uint64_t firstSequence) {
    uint8_t bytes[kJournalHeaderSize];
    encodeHeader({capacity_, key_, firstSequence}, bytes);
    return io_->writeAt(0, bytes, sizeof bytes);
}

Failable<void> JournalWriter::writeRecord(const JournalSample& s) {
    uint8_t bytes[kJournalRecordSize];
    encodeRecord(s, bytes);
    return io_->writeAt(journalSlotOffset(s.sequence, capacity_), bytes, sizeof bytes);
}

bool JournalWriter::succeeded(const Failable<void>& done) {
    if (done) {
        return true;
    }
    failure_ = done.failure();
    if (failure_->error == 0) {
        failure_->error = EIO;  // a failure always says something
    }
    return false;
}
