/*
 * Checks what recovery makes of a journal's bytes: which records it delivers, in what order, and
 * what it reports about the header, the damage and the next number. The inputs are built in memory
 * as a header followed by a ring of record slots, then bent by a flipped bit, a cut, an overwrite
 * or a misplaced record. A record's fields follow from its sequence number, so a delivered sample
 * can be checked against its number alone. The table covers small rings, and one further test runs
 * a ring of full size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryJournalIo.h"
#include "recording/JournalRecovery.h"

namespace {

using State = RecoveryReport::HeaderState;

JournalSample sampleOf(uint64_t seq) {
    // All fields but the device depend on seq, so a sample delivered under the wrong number fails
    // the comparison: 8 gives pressure 2.0, temperature -8 and address 3.
    return {seq,
            1'700'000'000 + static_cast<int64_t>(seq),
            static_cast<float>(seq) * 0.25f,
            -static_cast<float>(seq),
            500,
            static_cast<uint8_t>(seq % 5)};
}

// Builds a journal's bytes the way the writer lays them out.
struct Bytes {
    std::vector<uint8_t> b;
    uint32_t capacity;

    // Without a header its bytes stay zero, but the records still begin after them, as if the
    // header had never reached the disk.
    explicit Bytes(uint32_t cap, bool header = true) : b(kJournalHeaderSize), capacity(cap) {
        if (header) {
            encodeHeader({cap, "sn500"}, b.data());
        }
    }
    // Stores the record wherever the caller says, even in a slot its number does not belong to;
    // run() is what keeps seq in slot seq % capacity.
    Bytes& put(uint64_t seq, uint64_t slot) {
        const size_t at = kJournalHeaderSize + slot * kJournalRecordSize;
        // The file only grows here, and skipped slots are left zero, which recovery takes for
        // never written: putting 3 in slot 8 after a run to 4 leaves slots 5 to 7 zero, yet only
        // the misplaced record counts as damaged.
        if (b.size() < at + kJournalRecordSize) {
            b.resize(at + kJournalRecordSize);
        }
        encodeRecord(sampleOf(seq), b.data() + at);
        return *this;
    }
    Bytes& run(uint64_t first, uint64_t last) {  // [first, last] in their own slots
        for (uint64_t s = first; s <= last; ++s) {
            // Later laps overwrite earlier ones: 0 to 24 in a ring of 10 leaves 20 to 24 in slots
            // 0 to 4 and 15 to 19 in slots 5 to 9.
            put(s, s % capacity);
        }
        return *this;
    }
    Bytes& flip(size_t offset) {
        // One bit changes and the CRC is not renewed, so the header or record it lies in no longer
        // decodes.
        b[offset] ^= 0x10;
        return *this;
    }
    Bytes& cut(size_t size) {
        b.resize(size);
        return *this;
    }
    Bytes& over(size_t offset, const std::string& text) {
        // Copies without growing the file, so the text must end inside b.
        std::memcpy(b.data() + offset, text.data(), text.size());
        return *this;
    }
    size_t slot(uint64_t s) const { return kJournalHeaderSize + s * kJournalRecordSize; }
};

std::vector<uint64_t> range(uint64_t first, uint64_t last, std::vector<uint64_t> without = {}) {
    std::vector<uint64_t> out;
    for (uint64_t s = first; s <= last; ++s) {
        if (std::find(without.begin(), without.end(), s) == without.end()) {
            out.push_back(s);
        }
    }
    return out;
}

TEST(JournalRecovery, Table) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The caller's guess, which a sound header overrides: rows that pass 99 with a sound
        // header expect 10 back.
        uint32_t expectedCapacity;
        State header;
        // Without a sound header the records decide where they can: 7 slots outgrow a guess of 4
        // and give 7, number 10 in slot 0 gives 10 against a guess of 99, but 0 to 6 in their own
        // slots leave 99 standing.
        uint32_t capacity;
        std::vector<uint64_t> delivered;
        // Counts torn and corrupt records, and also those with a sound CRC whose number cannot
        // belong in their slot.
        uint64_t damaged;
        // Sound records older than the last lap: with 24 the newest in a ring of 10 the window is
        // 15 to 24, so a 7 still in slot 7 is stale and 17 is missing.
        uint64_t stale;
        // One past the newest record that decodes: with 24 damaged it is 24 again, and a damaged
        // 33 does not raise it above 25.
        uint64_t next;
    };
    // Shared by several rows, which copy it before they change anything.
    const Bytes wrapped = Bytes(10).run(0, 24);
    const Case cases[] = {
        {"empty file", {}, 99, State::Missing, 99, {}, 0, 0, 0},
        {"zeros shorter than a header",
         std::vector<uint8_t>(20),
         99,
         State::Missing,
         99,
         {},
         0,
         0,
         0},
        {"a header cut short", Bytes(10).cut(30).b, 99, State::Missing, 99, {}, 0, 0, 0},
        {"a short file of another kind",
         {'h', 'e', 'l', 'l', 'o'},
         99,
         State::OtherFormat,
         99,
         {},
         0,
         0,
         0},
        {"header only", Bytes(10).b, 99, State::Sound, 10, {}, 0, 0, 0},
        {"unwrapped ring", Bytes(10).run(0, 6).b, 99, State::Sound, 10, range(0, 6), 0, 0, 7},
        {"full ring, not wrapped", Bytes(10).run(0, 9).b, 99, State::Sound, 10, range(0, 9), 0, 0,
         10},
        {"wrapped ring", wrapped.b, 99, State::Sound, 10, range(15, 24), 0, 0, 25},
        {"a torn last record", Bytes(10).run(0, 6).cut(64 + 6 * 28 + 13).b, 99, State::Sound, 10,
         range(0, 5), 1, 0, 6},
        {"records without their header", Bytes(10, false).run(0, 6).b, 4, State::Missing, 7,
         range(0, 6), 0, 0, 7},
        {"records without their header, bigger ring expected", Bytes(10, false).run(0, 6).b, 99,
         State::Missing, 99, range(0, 6), 0, 0, 7},
        {"a damaged header on a wrapped ring", Bytes(wrapped).flip(20).b, 99, State::Damaged, 10,
         range(15, 24), 0, 0, 25},
        {"a zero header on a wrapped ring one slot short",
         Bytes(10, false).run(0, 8).put(10, 0).put(11, 1).b, 99, State::Missing, 10,
         range(2, 11, {9}), 0, 0, 12},
        {"a stale record of an older lap", Bytes(10).run(0, 16).put(7, 7).run(18, 24).b, 99,
         State::Sound, 10, range(15, 24, {17}), 0, 1, 25},
        {"a damaged newest record", Bytes(wrapped).flip(Bytes(10).slot(4) + 9).b, 99, State::Sound,
         10, range(15, 23), 1, 0, 24},
        {"a damaged record claiming a later lap",
         Bytes(wrapped).put(33, 3).flip(Bytes(10).slot(3) + 9).b, 99, State::Sound, 10,
         range(15, 24, {23}), 1, 0, 25},
        {"a record in a slot not its own", Bytes(10).run(0, 4).put(3, 8).b, 99, State::Sound, 10,
         range(0, 4), 1, 0, 5},
        {"a record numbered past any writer", Bytes(10).run(0, 4).put(UINT64_MAX, 5).b, 99,
         State::Sound, 10, range(0, 4), 1, 0, 5},
        {"a record past the ring's end", Bytes(10).run(0, 4).put(12, 12).b, 99, State::Sound, 10,
         range(0, 4), 0, 0, 5},
        {"another program's file",
         Bytes(10).run(0, 6).over(0, "PK\3\4").b,
         99,
         State::OtherFormat,
         99,
         {},
         0,
         0,
         0},
        {"another version",
         Bytes(10).run(0, 6).over(8, "\1").b,
         99,
         State::OtherFormat,
         99,
         {},
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        RecoveryReport r;
        const std::vector<JournalSample> got = recoverAll(c.bytes, c.expectedCapacity, &r);
        EXPECT_EQ(r.header, c.header) << c.what;
        EXPECT_EQ(r.capacity, c.capacity) << c.what;
        std::vector<uint64_t> seqs;
        for (const JournalSample& s : got) {
            seqs.push_back(s.sequence);
            EXPECT_EQ(s, sampleOf(s.sequence)) << c.what;
        }
        EXPECT_EQ(seqs, c.delivered) << c.what;
        EXPECT_EQ(r.samples, got.size()) << c.what;
        EXPECT_EQ(r.damaged, c.damaged) << c.what;
        EXPECT_EQ(r.stale, c.stale) << c.what;
        EXPECT_EQ(r.nextSequence, c.next) << c.what;
        // A missing or foreign header counts as repaired too, even when no record was lost.
        const bool clean = c.header == State::Sound && c.damaged == 0 && c.stale == 0;
        EXPECT_EQ(r.repaired(), !clean) << c.what;
    }
}

// A full month's ring is read in blocks and comes out whole, in order.
TEST(JournalRecovery, AFullRingOfAMonthComesOutInOrder) {
    constexpr uint32_t kCapacity = HISTORY_CAPACITY;
    Bytes big(kCapacity);
    big.b.resize(kJournalHeaderSize + size_t{kCapacity} * kJournalRecordSize);
    big.run(kCapacity / 3, kCapacity + kCapacity / 3 + 5);  // wrapped a third of the way
    // The run writes six records more than the ring holds, so its first six are overwritten and
    // the oldest left is kCapacity / 3 + 6.
    uint64_t expect = kCapacity / 3 + 6;
    bool inOrder = true;
    uint64_t n = 0;
    const RecoveryReport r =
        recoverJournal(MemoryJournalSource(big.b), 50, [&](const JournalSample& s) {
            // Gathered into one flag, so that a single slip does not print a failure for each
            // later record.
            inOrder = inOrder && s.sequence == expect && s == sampleOf(expect);
            ++expect;
            ++n;
        });
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(n, kCapacity);
    EXPECT_EQ(r.nextSequence, uint64_t{kCapacity} + kCapacity / 3 + 6);
}

}  // namespace
