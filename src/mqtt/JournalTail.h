#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recording/JournalRecovery.h"

// Reads one device's journal forward from a sequence number while its writer
// goes on appending, straight from the slots (the record of sequence s sits
// in slot s % capacity): a block of records at a time, so memory stays the
// same whatever the backlog.
//
// A slot that does not hold the sequence asked for is either not written yet
// (the reader has caught up) or lost: written over by a newer lap of the ring
// (the reader fell a whole ring behind) or damaged while later records are
// sound. Lost samples are skipped and counted; the reader never waits on them.
// Samples below the journal's first sequence were cleared: passed over, not
// counted.
//
// Samples are handed out as soon as they are in the file, synced or not: the
// writer, after a restart, numbers above whatever may have been handed on
// (AckedPositions.h keeps the high-water mark), so a sample published and
// then lost to a power cut never has its number given to another one. A
// reader without a stored mark asks for the file synced first. Where the
// writer skipped numbers, the reader goes on at the next record, not
// counting them lost, whether or not it knows the mark: a journal copied
// away from its positions reads through as well.
class JournalTail {
  public:
    explicit JournalTail(std::string path);
    // Reads from `source` (a test's recording file) instead of opening path.
    JournalTail(std::string path, std::unique_ptr<JournalSource> source);
    ~JournalTail();

    const std::string& path() const { return path_; }
    // The sequence read next.
    uint64_t position() const { return position_; }
    void seek(uint64_t sequence) { position_ = sequence; }

    // Hands up to `most` samples from position() on to `sink`, in sequence
    // order, and moves past them; returns how many. 0 when nothing more is
    // written yet, or there is no journal (yet). With `synced`, the file is
    // synced before they are handed out (0 when it cannot be): for a reader
    // whose mark could not be stored.
    size_t read(size_t most, const std::function<void(const JournalSample&)>& sink,
                bool synced = false);

    // Sequences up to `last` may never be written: the writer, restarted,
    // numbered past them. Where one is missing, the next record is looked
    // for up to last + 1 even when that is further than a writer skips
    // without a mark (kHighWaterLead and then some).
    void mayBeUnnumberedUpTo(uint64_t last) { unnumberedUpTo_ = last; }

    // Samples skipped as lost so far.
    uint64_t skipped() const { return skipped_; }

    // Whether the record of `sequence` is in its slot: tells that a stored
    // position still belongs to this journal (and not to one emptied since).
    bool holds(uint64_t sequence);

    // The oldest sequence the journal holds, by reading it through once;
    // nothing without a journal or a record.
    std::optional<uint64_t> oldest();

  private:
    bool open();
    enum class Slot { Unwritten, Sound, Damaged };
    // What the slot of `sequence` holds, whatever sequence it has: Unwritten
    // past the end of the file.
    Slot slot(uint64_t sequence, JournalSample& record);
    // Where reading goes on past a slot that does not hold position_: the
    // first record after it in its own slot, looked for as far as a writer
    // can have skipped (up to unnumberedUpTo_ + 1 when that is further).
    std::optional<uint64_t> nextNumbered();
    std::optional<uint64_t> firstInOwnSlot(uint64_t from, uint64_t last);

    std::string path_;
    std::unique_ptr<JournalSource> source_;
    uint32_t capacity_ = 0;
    uint64_t position_ = 0;
    uint64_t skipped_ = 0;
    std::optional<uint64_t> unnumberedUpTo_;
};
