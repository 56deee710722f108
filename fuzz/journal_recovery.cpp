// A device's journal as recovery finds it on disk after a crash, a full
// disk or another program's hand: any bytes at all.
//
// Input: the capacity expected when the file tells none (u16, little-endian;
// 0 stands for 1), then the file's bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recording/JournalRecovery.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Field by field, floats by their bits: a NaN is stored as any other value.
bool same(const JournalSample& a, const JournalSample& b) {
    return a.sequence == b.sequence && a.utcSeconds == b.utcSeconds &&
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

    check(r.samples == got.size());
    check(r.capacity > 0);
    if (r.header == RecoveryReport::HeaderState::OtherFormat) {
        check(got.empty());
    }
    for (size_t i = 0; i < got.size(); ++i) {
        const JournalSample& s = got[i];
        // In order, inside the window that ends at the newest record.
        check(i == 0 || s.sequence > got[i - 1].sequence);
        check(s.sequence < r.nextSequence);
        check(r.nextSequence - s.sequence <= r.capacity);
        // Delivered from its own slot, exactly as it is stored there.
        const uint64_t at = journalSlotOffset(s.sequence, r.capacity);
        check(at + kJournalRecordSize <= fileSize);
        const std::optional<JournalSample> stored = decodeRecord(file + at);
        check(stored && same(*stored, s));
    }
    check(got.empty() || r.nextSequence == got.back().sequence + 1);
    return 0;
}
