#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "recording/Crc32.h"
#include "recording/JournalRecord.h"
#include "recording/SampleOutcome.h"

namespace {

uint32_t bitwiseCrc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
    }
    return ~c;
}

// Every length around the eight-byte steps, at every alignment, against the
// definition bit by bit.
TEST(Crc32, IsZlibsCrc32AtEveryLengthAndAlignment) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(check, sizeof check), 0xCBF43926u);
    EXPECT_EQ(crc32(check, 0), 0u);
    uint8_t bytes[80];
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n = 0; n + offset <= sizeof bytes; ++n) {
            ASSERT_EQ(crc32(bytes + offset, n), bitwiseCrc32(bytes + offset, n))
                << offset << " " << n;
        }
    }
}

// The bytes on disk, field by field, so a change of layout cannot go unseen.
TEST(JournalRecord, EncodesTheDocumentedLayout) {
    JournalSample s;
    s.sequence = 0x0002030405060708ull;
    s.milliseconds = 999;  // 0x3E7, in the top 10 bits of the first word
    s.utcSeconds = 0x6553F100;
    s.pressure = 1.5f;      // 0x3FC00000
    s.temperature = -2.0f;  // 0xC0000000
    s.device = 0xBEEF;
    s.address = 247;
    s.outcome = SampleOutcome::DamagedReply;
    uint8_t b[kJournalRecordSize];
    encodeRecord(s, b);
    const uint8_t head[24] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0xC2, 0xF9,
                              0x00, 0xF1, 0x53, 0x65, 0x00, 0x00, 0xC0, 0x3F,
                              0x00, 0x00, 0x00, 0xC0, 0xEF, 0xBE, 247,  3};
    EXPECT_EQ(std::memcmp(b, head, sizeof head), 0);
    // zlib's CRC-32 of those 24 bytes, little-endian.
    const uint32_t crc = b[24] | b[25] << 8 | b[26] << 16 | uint32_t{b[27]} << 24;
    uint32_t expected = 0xFFFFFFFFu;
    for (uint8_t byte : head) {
        expected ^= byte;
        for (int k = 0; k < 8; ++k) {
            expected = expected & 1 ? (expected >> 1) ^ 0xEDB88320u : expected >> 1;
        }
    }
    EXPECT_EQ(crc, ~expected);
}

// An exception reply's code rides in the outcome byte as 0x80 | code; a
// reader that knows nothing of it reads it as not kept. A code above 63 is
// kept as a plain exception, so the bytes above 0xBF stay free.
TEST(JournalRecord, KeepsAnExceptionsCodeInTheOutcomeByte) {
    struct Case {
        uint8_t code;
        uint8_t byte;
        uint8_t codeBack;
    };
    for (const Case& c : {Case{1, 0x81, 1}, Case{4, 0x84, 4}, Case{0x3F, 0xBF, 0x3F}, Case{0, 4, 0},
                          Case{0x40, 4, 0}, Case{0xFF, 4, 0}}) {
        JournalSample s{9, 1'700'000'000, NO_VALUE, NO_VALUE, 3, 4};
        s.outcome = SampleOutcome::Exception;
        s.exceptionCode = c.code;
        uint8_t b[kJournalRecordSize];
        encodeRecord(s, b);
        EXPECT_EQ(b[23], c.byte) << int{c.code};
        const std::optional<JournalSample> back = decodeRecord(b);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->outcome, SampleOutcome::Exception) << int{c.code};
        EXPECT_EQ(back->exceptionCode, c.codeBack) << int{c.code};
    }
    // Only an exception carries a code.
    JournalSample s{9, 1'700'000'000, NO_VALUE, NO_VALUE, 3, 4};
    s.outcome = SampleOutcome::NoAnswer;
    s.exceptionCode = 4;
    uint8_t b[kJournalRecordSize];
    encodeRecord(s, b);
    EXPECT_EQ(b[23], 2);
}

// A gateway's word for a device is kept as the exception it came as: its
// code tells it from the device's own refusal.
TEST(JournalRecord, KeepsAGatewaysAnswerAsItsException) {
    for (const auto& [outcome, code, byte] :
         {std::tuple{LineOutcome::GatewayNoPath, uint8_t{0x0A}, uint8_t{0x8A}},
          std::tuple{LineOutcome::GatewayNoAnswer, uint8_t{0x0B}, uint8_t{0x8B}}}) {
        EXPECT_EQ(sampleOutcomeOf(outcome), SampleOutcome::Exception);
        EXPECT_EQ(sampleOutcomeByte(sampleOutcomeOf(outcome), code), byte);
    }
}

// The outcome's byte, as stored: the numbers are on disk. A record from
// before outcomes were kept has 0 there; a value this program does not know
// (a newer writer's) reads as not kept.
TEST(JournalRecord, KeepsTheOutcomeInItsOwnByte) {
    const std::pair<uint8_t, SampleOutcome> table[] = {
        {0, SampleOutcome::NotKept},   {1, SampleOutcome::Answered},
        {2, SampleOutcome::NoAnswer},  {3, SampleOutcome::DamagedReply},
        {4, SampleOutcome::Exception}, {5, SampleOutcome::ForeignReply},
        {6, SampleOutcome::PortLost},  {7, SampleOutcome::BackedOff},
        {8, SampleOutcome::NotKept},   {255, SampleOutcome::NotKept},
    };
    for (const auto& [byte, outcome] : table) {
        uint8_t b[kJournalRecordSize];
        encodeRecord({9, 1'700'000'000, 1.0f, 2.0f, 3, 4}, b);
        b[23] = byte;
        const uint32_t crc = crc32(b, 24);
        for (int i = 0; i < 4; ++i) {
            b[24 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
        const std::optional<JournalSample> back = decodeRecord(b);
        ASSERT_TRUE(back) << int{byte};
        EXPECT_EQ(back->outcome, outcome) << int{byte};
        if (byte <= 7) {
            JournalSample s = *back;
            uint8_t again[kJournalRecordSize];
            encodeRecord(s, again);
            EXPECT_EQ(again[23], byte);
        }
    }
}

TEST(JournalRecord, RoundTrips) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const JournalSample table[] = {
        {},
        {1, 1'700'000'000, 101.325f, 23.5f, 12345, 1, 100},
        {2'592'000ull * 7 + 13, 4'294'967'295, -0.0f, -40.0f, 65535, 255, 999},
        {(1ull << 54) - 2, 0, NO_VALUE, NO_VALUE, 0, 0, 1},
        {42, 1, nan, std::numeric_limits<float>::infinity(), 1, 2},
        {43, 1, NO_VALUE, NO_VALUE, 1, 2, 0, SampleOutcome::BackedOff},
        {44, 1, 1.0f, 2.0f, 1, 2, 0, SampleOutcome::Answered},
    };
    for (const JournalSample& s : table) {
        uint8_t b[kJournalRecordSize];
        encodeRecord(s, b);
        const std::optional<JournalSample> back = decodeRecord(b);
        ASSERT_TRUE(back) << s.sequence;
        EXPECT_EQ(back->sequence, s.sequence);
        EXPECT_EQ(back->utcSeconds, s.utcSeconds);
        EXPECT_EQ(std::memcmp(&back->pressure, &s.pressure, 4), 0) << s.sequence;
        EXPECT_EQ(std::memcmp(&back->temperature, &s.temperature, 4), 0) << s.sequence;
        EXPECT_EQ(back->device, s.device);
        EXPECT_EQ(back->address, s.address);
        EXPECT_EQ(back->milliseconds, s.milliseconds);
        EXPECT_EQ(back->outcome, s.outcome);
    }
    // No writer numbers a record 2^54-1: the number after it would not fit.
    uint8_t b[kJournalRecordSize];
    encodeRecord({(1ull << 54) - 1, 0, 1.0f, 2.0f, 0, 0}, b);
    EXPECT_FALSE(decodeRecord(b));
    // A fraction of a second is below 1000 ms.
    encodeRecord({5, 0, 1.0f, 2.0f, 0, 0, 1000}, b);
    EXPECT_FALSE(decodeRecord(b));
}

// A record of version 2 (whole seconds) is one of now at .000: the top
// bits of its sequence were always 0.
TEST(JournalRecord, AWholeSecondsRecordReadsAtZeroMilliseconds) {
    uint8_t b[kJournalRecordSize] = {0x2A, 0, 0,    0,    0, 0, 0, 0,    0x00, 0xF1, 0x53, 0x65,
                                     0,    0, 0xC0, 0x3F, 0, 0, 0, 0xC0, 0xEF, 0xBE, 7,    0};
    uint32_t c = 0xFFFFFFFFu;
    for (size_t k = 0; k < 24; ++k) {
        c ^= b[k];
        for (int bit = 0; bit < 8; ++bit) {
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
    }
    c = ~c;
    for (int k = 0; k < 4; ++k) {
        b[24 + k] = static_cast<uint8_t>(c >> (8 * k));
    }
    const std::optional<JournalSample> s = decodeRecord(b);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sequence, 42u);
    EXPECT_EQ(s->utcSeconds, 0x6553F100);
    EXPECT_EQ(s->milliseconds, 0);
    EXPECT_EQ(s->address, 7);
}

TEST(JournalRecord, EveryFlippedBitIsCaught) {
    uint8_t b[kJournalRecordSize];
    encodeRecord({77, 1'700'000'000, 100.0f, 20.0f, 9, 3}, b);
    for (size_t bit = 0; bit < kJournalRecordSize * 8; ++bit) {
        b[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
        EXPECT_FALSE(decodeRecord(b)) << "bit " << bit;
        b[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
    }
    EXPECT_TRUE(decodeRecord(b));
    const uint8_t zero[kJournalRecordSize] = {};
    EXPECT_FALSE(decodeRecord(zero));
}

TEST(JournalHeader, RoundTripsAndCutsLongKeys) {
    uint8_t b[kJournalHeaderSize];
    encodeHeader({2'592'000, "sn12345"}, b);
    EXPECT_EQ(std::memcmp(b, "VORNJRN2\x03\0\0\0\x1C\0\0\0", 16), 0);
    EXPECT_EQ(b[16] | b[17] << 8 | b[18] << 16, 2'592'000);
    EXPECT_EQ(std::memcmp(b + 24, "sn12345\0", 8), 0);
    std::optional<JournalHeader> h = decodeHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->capacity, 2'592'000u);
    EXPECT_EQ(h->key, "sn12345");

    encodeHeader({50, std::string(40, 'k')}, b);
    h = decodeHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->key, std::string(32, 'k'));
    EXPECT_EQ(h->firstSequence, 0u);  // as in journals written before it was kept

    // The first sequence, in the two reserved words: low half, then high.
    encodeHeader({50, "sn1", 0x0000'0123'89AB'CDEFull}, b);
    EXPECT_EQ(std::memcmp(b + 20, "\xEF\xCD\xAB\x89", 4), 0);
    EXPECT_EQ(std::memcmp(b + 56, "\x23\x01\0\0", 4), 0);
    h = decodeHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->firstSequence, 0x0000'0123'89AB'CDEFull);

    // A journal of whole seconds is still read, and says so.
    encodeHeader({50, "sn1", 7, 2}, b);
    EXPECT_TRUE(isJournalMagic(b, sizeof b));
    h = decodeHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, 2u);
    EXPECT_EQ(h->firstSequence, 7u);
    encodeHeader({50, "sn1", 7, 4}, b);
    EXPECT_FALSE(isJournalMagic(b, sizeof b));
    EXPECT_FALSE(decodeHeader(b));
}

// Each row changes one byte of a sound header and says what is left of it.
TEST(JournalHeader, RefusesOtherMagicVersionAndDamage) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool stillOurs;  // still our magic and version
    } const cases[] = {
        {"other magic", 7, '1', false},      {"other version", 8, 1, false},
        {"other record size", 12, 16, true}, {"damaged key", 25, 'x', true},
        {"damaged CRC", 61, 0x55, true},
    };
    for (const Case& c : cases) {
        uint8_t b[kJournalHeaderSize];
        encodeHeader({50, "addr3"}, b);
        b[c.offset] = c.value;
        EXPECT_FALSE(decodeHeader(b)) << c.what;
        EXPECT_EQ(isJournalMagic(b, sizeof b), c.stillOurs) << c.what;
    }
    // A sound CRC over a capacity of 0 is still no ring.
    uint8_t b[kJournalHeaderSize];
    encodeHeader({0, "sn1"}, b);
    EXPECT_FALSE(decodeHeader(b));
}

}  // namespace
