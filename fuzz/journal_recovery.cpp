// A device's journal as recovery finds it on disk after a crash, a full
// disk or another program's hand: any bytes at all.
//
// Input: the capacity expected when the file tells none (u16, little-endian;
// 0 stands for 1), then the file's bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recording/JournalRecovery.h"

namespace {

// Says which check failed, so a crash found by the fuzzer reads at once.
void check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "journal_recovery: check at line %d failed\n", line);
        std::abort();
    }
}
#define CHECK(c) check((c), __LINE__)

// Field by field, floats by their bits: a NaN is stored as any other value.
bool same(const JournalSample& a, const JournalSample& b) {
    return a.sequence == b.sequence && a.utcSeconds == b.utcSeconds &&
           a.milliseconds == b.milliseconds &&
           std::memcmp(&a.pressure, &b.pressure, sizeof a.pressure) == 0 &&
           std::memcmp(&a.temperature, &b.temperature, sizeof a.temperature) == 0 &&
           a.device == b.device && a.address == b.address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint32_t expected = static_cast<uint32_t>(data[0] | data[1] << 8);
    const uint8_t* file = data + 2;
    const size_t fileSize = size - 2;
    const MemoryJournalSource source(file, fileSize);

    std::vector<JournalSample> got;
    const RecoveryReport r =
        recoverJournal(source, expected, [&](const JournalSample& s) { got.push_back(s); });

    CHECK(r.samples == got.size());
    CHECK(r.capacity > 0);
    if (r.header == RecoveryReport::HeaderState::OtherFormat) {
        CHECK(got.empty());
    }
    for (size_t i = 0; i < got.size(); ++i) {
        const JournalSample& s = got[i];
        // In order, inside the window that ends at the newest record.
        CHECK(i == 0 || s.sequence > got[i - 1].sequence);
        CHECK(s.sequence < r.nextSequence);
        CHECK(r.nextSequence - s.sequence <= r.capacity);
        // Delivered from its own slot, exactly as it is stored there.
        const uint64_t at = journalSlotOffset(s.sequence, r.capacity);
        CHECK(at + kJournalRecordSize <= fileSize);
        const std::optional<JournalSample> stored = decodeRecord(file + at);
        CHECK(stored && same(*stored, s));
    }
    CHECK(got.empty() || r.nextSequence == got.back().sequence + 1);
    return 0;
}
