#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/JournalRecord.h"
#include "recording/JournalSource.h"

struct RecoveryReport {
    enum class HeaderState {
        Sound,
        Missing,     // the file is shorter than a header, or its header is all zero
        Damaged,     // our magic, but the CRC or a field is wrong
        OtherFormat  // the magic or version of something else
    };
    HeaderState header = HeaderState::Missing;
    uint32_t capacity = 0;
    std::string key;
    uint64_t samples = 0;                // delivered
    uint64_t damaged = 0;                // slots holding a record that fails its check or slot
    uint64_t stale = 0;                  // sound records outside the window: older laps
    uint64_t nextSequence = 0;           // where the writer continues
    uint64_t firstSequence = 0;          // the header's: nothing below it is the journal's
    uint32_t version = kJournalVersion;  // the sound header's

    bool repaired() const { return header != HeaderState::Sound || damaged > 0 || stale > 0; }
};

// Delivers every sound record of the window (newest - capacity, newest] in
// sequence order, none below the header's first sequence; a record counts only in the slot of its
// sequence. It never makes up a sample nor delivers one out of order. Without a sound header the
// capacity comes from the file (a wrapped ring fills it; an unwrapped one has
// sequence == slot), or is expectedCapacity when the file tells nothing.
// Reads in blocks, so a full ring is never held in memory at once.
RecoveryReport recoverJournal(const JournalSource& source, uint32_t expectedCapacity,
                              const std::function<void(const JournalSample&)>& sink);

// recoverJournal() in its two halves, for a writer that goes on from what the
// first finds before the second reads the records. The first look: the
// header, the capacity and the newest sound record in its own slot; its
// report has all but what only reading every record counts (samples,
// damaged, stale).
struct JournalScan {
    RecoveryReport report;
    std::optional<JournalSample> newest;
    bool records = true;  // false: no header of ours, nothing to read
};
JournalScan scanJournal(const JournalSource& source, uint32_t expectedCapacity);
// Reads the records as recoverJournal() does, from what `scan` found (a
// newer `newest` when records were added since: the window ends there).
RecoveryReport readScannedJournal(const JournalSource& source, const JournalScan& scan,
                                  const std::function<void(const JournalSample&)>& sink);
