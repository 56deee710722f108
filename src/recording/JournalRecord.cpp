/*
 * Turns samples and headers into the fixed byte layouts of a journal and back. The encoders write
 * the CRC last, over all the bytes before it, and the decoders return nothing unless it matches.
 * No state is kept and only isJournalMagic() is told a length, so callers must supply whole
 * records and headers.
 */
#include "recording/JournalRecord.h"

#include <algorithm>
#include <cstring>

#include "recording/ByteOrder.h"
#include "recording/Crc32.h"

namespace {

constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'J', 'R', 'N', '2'};
constexpr int kSequenceBits = kJournalSequenceBits;
constexpr uint64_t kSequenceMask = (uint64_t{1} << kSequenceBits) - 1;

uint32_t crc(const uint8_t* p, size_t n) {
    return crc32(p, n);
}

}  // namespace

void encodeRecord(const JournalSample& s, uint8_t* out) {
    // Sequence 5 at 250 ms is stored as 250 * 2^54 + 5. Milliseconds must be 0..999:
    // claimedSequence() refuses 1000 to 1023, and higher bits are shifted out.
    put64(out, (s.sequence & kSequenceMask) | uint64_t{s.milliseconds} << kSequenceBits);
    // Keeps the low 32 bits, enough until 2106; decoding widens them unsigned, so a time before
    // 1970 would not come back.
    put32(out + 8, static_cast<uint32_t>(s.utcSeconds));
    put32(out + 12, floatBits(s.pressure));
    put32(out + 16, floatBits(s.temperature));
    put16(out + 20, s.device);
    out[22] = s.address;
    out[23] = sampleOutcomeByte(s.outcome, s.exceptionCode);
    put32(out + 24, crc(out, 24));
}

std::optional<JournalSample> decodeRecord(const uint8_t* in) {
    // claimedSequence() also bars the highest 54-bit sequence, so the newest sequence plus one
    // still fits.
    if (get32(in + 24) != crc(in, 24) || !claimedSequence(in)) {
        return std::nullopt;
    }
    JournalSample s;
    const uint64_t first = get64(in);
    s.sequence = first & kSequenceMask;
    s.milliseconds = static_cast<uint16_t>(first >> kSequenceBits);
    s.utcSeconds = get32(in + 8);
    s.pressure = bitsFloat(get32(in + 12));
    s.temperature = bitsFloat(get32(in + 16));
    s.device = get16(in + 20);
    s.address = in[22];
    s.outcome = sampleOutcomeFromByte(in[23]);
    s.exceptionCode = exceptionCodeFromByte(in[23]);
    return s;
}

void encodeHeader(const JournalHeader& h, uint8_t* out) {
    // Zeroes first, so a short key is padded with NULs.
    std::memset(out, 0, kJournalHeaderSize);
    std::memcpy(out, kMagic, sizeof kMagic);
    put32(out + 8, h.version);
    put32(out + 12, kJournalRecordSize);
    put32(out + 16, h.capacity);
    put32(out + 20, static_cast<uint32_t>(h.firstSequence));
    std::memcpy(out + 24, h.key.data(), std::min(h.key.size(), kJournalKeySize));
    // A first sequence of 2^32 + 7 puts 7 at byte 20 and 1 here.
    put32(out + 56, static_cast<uint32_t>(h.firstSequence >> 32));
    put32(out + 60, crc(out, 60));
}

std::optional<JournalHeader> decodeHeader(const uint8_t* in) {
    // A capacity of 0 is refused because slots are found by sequence % capacity.
    if (!isJournalMagic(in, kJournalHeaderSize) || get32(in + 60) != crc(in, 60) ||
        get32(in + 12) != kJournalRecordSize || get32(in + 16) == 0) {
        return std::nullopt;
    }
    JournalHeader h;
    h.capacity = get32(in + 16);
    const char* key = reinterpret_cast<const char*>(in + 24);
    // A key of the full 32 bytes has no terminator, so the search is bounded.
    h.key.assign(key, strnlen(key, kJournalKeySize));
    h.firstSequence = uint64_t{get32(in + 20)} | uint64_t{get32(in + 56)} << 32;
    h.version = get32(in + 8);
    return h;
}

bool isJournalMagic(const uint8_t* in, size_t n) {
    // Magic and version take 12 bytes; testing n first keeps the reads inside a short buffer.
    return n >= 12 && std::memcmp(in, kMagic, sizeof kMagic) == 0 &&
           get32(in + 8) >= kJournalOldestVersion && get32(in + 8) <= kJournalVersion;
}
