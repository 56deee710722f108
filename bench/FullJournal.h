/*
 * Builds a ready-filled journal on disk for benchmarks to read: a header with the ring's capacity
 * and the device's key, then HISTORY_CAPACITY fixed-size records in sequence order, encoded and
 * written block by block.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording/DeviceJournals.h"
#include "recording/JournalRecord.h"

// Writes a full ring of one-second samples ending at `lastUtc` for the device
// `serial`, as its journal holds them, straight to the file (the benchmarks
// measure what reads it, not this).
inline std::string WriteFullJournal(const std::string& folder, uint16_t serial, uint8_t address,
                                    int64_t lastUtc) {
    std::filesystem::create_directories(folder);
    const std::string key = journalKey(serial, address);
    const std::string path = journalPath(folder, key);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t header[kJournalHeaderSize];
    encodeHeader({HISTORY_CAPACITY, key}, header);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    constexpr uint32_t kBlock = 65536;
    std::vector<uint8_t> block(kBlock * kJournalRecordSize);
    for (uint32_t k = 0; k < HISTORY_CAPACITY;) {
        // The last block may be short, so only the n records encoded in this pass are written
        // below; the rest of the buffer still holds the previous block.
        const uint32_t n = std::min(kBlock, HISTORY_CAPACITY - k);
        for (uint32_t r = 0; r < n; ++r) {
            JournalSample sample;
            sample.sequence = k + r;
            // Sequence 0 gets lastUtc - HISTORY_CAPACITY + 1 and the last, HISTORY_CAPACITY - 1,
            // gets exactly lastUtc; without the + 1 the ring would end a second early.
            sample.utcSeconds = lastUtc - HISTORY_CAPACITY + 1 + static_cast<int64_t>(k + r);
            sample.pressure = static_cast<float>(100 + (k + r) % 500) / 10.0f;
            sample.temperature = 20.0f;
            sample.device = serial;
            sample.address = address;
            encodeRecord(sample, block.data() + r * kJournalRecordSize);
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(n * kJournalRecordSize));
        k += n;
    }
    return path;
}
