#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "recording/SystemFailure.h"

// The last sequence number of each device's journal that the broker has
// acknowledged, kept beside the journals in one log, <folder>/positions.acked.
// A store appends the positions that moved as records, each with its CRC-32,
// and syncs once: one write and one sync for all devices together, since a
// file of each device's own, replaced whole, cost two syncs and a rename each.
//
// A crash can tear only the last append. Reading keeps each key's last
// record before the first damaged one, so a torn store leaves positions as
// the store before it had them: a resend, never a loss. The log is rewritten
// whole (a new file, synced, renamed, the folder synced) at the first store
// of a run, which drops a torn tail, and when it has grown past a bound.
//
// Beside its acknowledged position a key keeps a high-water mark: no sequence
// above it has gone to the broker. It is stored before the sender goes past
// it, so that the journal's writer, after a power cut that lost samples the
// broker may have had, numbers new samples above it and never gives a number
// that went out to another sample.
//
// Earlier versions kept <folder>/<key>.acked, the number in decimal; such a
// file still counts for a key the log does not hold, and is no longer written.

// How far a sender puts a device's mark ahead of what it has read: a
// restart skips at most this many numbers, plus the samples a power cut took.
constexpr uint64_t kHighWaterLead = 256;

// <folder>/positions.acked
std::string ackedPositionsPath(const std::string& folder);

// Every position the folder holds, by key.
std::map<std::string, uint64_t> readAckedPositions(const std::string& folder);
std::optional<uint64_t> readAckedPosition(const std::string& folder, const std::string& key);
// Every high-water mark the folder holds, by key.
std::map<std::string, uint64_t> readHighWaterMarks(const std::string& folder);
// For DeviceJournalsOptions::numberFrom: above each key's mark as the folder
// holds it now, before a sender of this run stores any.
std::function<uint64_t(const std::string& key)> numberingAboveSent(const std::string& folder);

class AckedPositions {
  public:
    // Rewritten whole once the log is longer than this and than twice what
    // it holds.
    static constexpr uint64_t kRewriteAbove = 1 << 20;

    // Reads what the folder holds; writes nothing yet.
    explicit AckedPositions(std::string folder, uint64_t rewriteAbove = kRewriteAbove);
    ~AckedPositions();
    AckedPositions(const AckedPositions&) = delete;
    AckedPositions& operator=(const AckedPositions&) = delete;

    std::optional<uint64_t> position(const std::string& key) const;
    std::optional<uint64_t> highWater(const std::string& key) const;
    // Positions that moved and marks that rose. When they could not be
    // stored, none of them counts, and what was stored before is still
    // there. Keys are at most 255 bytes.
    Failable<void> store(const std::map<std::string, uint64_t>& moved,
                         const std::map<std::string, uint64_t>& raised = {});

    const std::string& path() const { return path_; }

    struct Kept {
        std::optional<uint64_t> acked;
        std::optional<uint64_t> highWater;
    };

  private:
    bool rewrite();

    std::string folder_;
    std::string path_;
    uint64_t rewriteAbove_;
    std::map<std::string, Kept> stored_;
    int fd_ = -1;       // the log, open after the first rewrite
    uint64_t end_ = 0;  // of its last whole record
};
