#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "recording/MeasurementHistory.h"
#include "recording/SampleOutcome.h"

// One device's journal on disk, all little-endian:
//   header, 64 bytes, written once when the file is made and synced before
//     any record: magic "VORNJRN2"; version (u32, 3); record size (u32);
//     capacity in slots (u32); first sequence, low half (u32); key, 32 bytes
//     NUL-padded; first sequence, high half (u32); CRC-32 of the 60 bytes
//     before it (u32). The first sequence is where numbering went on when
//     the journal was last emptied (0 in journals never emptied, and in
//     those written before it was kept): records below it are not the
//     journal's any more, and the next record is numbered from it at least.
//   then `capacity` slots of 28 bytes: sequence in the low 54 bits and the
//     milliseconds past the second (0..999) in the top 10 (u64); UTC seconds
//     since 1970 (u32); pressure (f32); temperature (f32); device number
//     (u16); Modbus address (u8); how the poll went (u8, SampleOutcome, or
//     0x80 | the code (1..63) of an exception reply); CRC-32 of the 24 bytes before
//     it (u32).
//
// Version 2 is the same with whole seconds: its top 10 bits are 0, so each
// of its records reads as one of version 3 at .000. The writer takes a
// version 2 journal over by writing its header as version 3.
//
// The outcome byte was reserved and always 0 before; 0 still means "not
// kept", so older records read as they were. The version stays 3: the byte
// is inside the CRC, and earlier readers of version 3 pass over it.
//
// The record of sequence s lives in slot s % capacity. Each record carries its
// own sequence, so the ring needs no moving header: after creation nothing but
// records is ever written, and no write has to be ordered against another;
// only emptying it writes the header again.

constexpr size_t kJournalRecordSize = 28;
constexpr size_t kJournalHeaderSize = 64;
constexpr uint32_t kJournalVersion = 3;
constexpr uint32_t kJournalOldestVersion = 2;  // whole seconds
constexpr size_t kJournalKeySize = 32;
// Below the 10 bits of milliseconds: 2^54 samples are 570 million years at 1 Hz.
constexpr int kJournalSequenceBits = 54;

struct JournalSample {
    uint64_t sequence = 0;
    int64_t utcSeconds = 0;
    float pressure = NO_VALUE;
    float temperature = NO_VALUE;
    uint16_t device = 0;        // the device number stamped in the history: its serial number
    uint8_t address = 0;        // its Modbus address when sampled
    uint16_t milliseconds = 0;  // past utcSeconds, 0..999
    SampleOutcome outcome = SampleOutcome::NotKept;
    uint8_t exceptionCode = 0;  // Exception: the device's code, 0 when not kept

    bool operator==(const JournalSample&) const = default;
};

struct JournalHeader {
    uint32_t capacity = 0;
    std::string key;  // at most kJournalKeySize bytes
    uint64_t firstSequence = 0;
    uint32_t version = kJournalVersion;
};

// Byte offset of the slot that holds `sequence`.
inline uint64_t journalSlotOffset(uint64_t sequence, uint32_t capacity) {
    return kJournalHeaderSize + (sequence % capacity) * kJournalRecordSize;
}

void encodeRecord(const JournalSample& s, uint8_t* out);  // kJournalRecordSize bytes
// Nothing when the CRC does not match.
std::optional<JournalSample> decodeRecord(const uint8_t* in);
// The sequence a record's bytes claim, its CRC unchecked: nothing when no
// record of ours begins so. A first look; decodeRecord() says if it holds.
inline std::optional<uint64_t> claimedSequence(const uint8_t* in) {
    uint64_t first = 0;
    for (int i = 7; i >= 0; --i) {
        first = first << 8 | in[i];
    }
    constexpr uint64_t mask = (uint64_t{1} << kJournalSequenceBits) - 1;
    // No writer gets to the last number, and the next would wrap to 0.
    if ((first & mask) == mask || (first >> kJournalSequenceBits) > 999) {
        return std::nullopt;
    }
    return first & mask;
}

// A key longer than kJournalKeySize is cut.
void encodeHeader(const JournalHeader& h, uint8_t* out);  // kJournalHeaderSize bytes
// Nothing when the magic, version, record size, capacity or CRC is wrong.
std::optional<JournalHeader> decodeHeader(const uint8_t* in);
// Whether the bytes begin with the magic and a version of this format, whatever
// else they hold: a damaged header of ours is told from another file by it.
bool isJournalMagic(const uint8_t* in, size_t n);
