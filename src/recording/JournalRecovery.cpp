#include "recording/JournalRecovery.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// Records read at a time: a full ring is some 72 MB, read a block at a time.
constexpr size_t kBlockRecords = 4096;
// How far past the highest slot in use a capacity is looked for.
constexpr uint64_t kSearchedCapacities = 1 << 16;

bool allZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Calls visit(slot, bytes) for each whole slot in [first, last) of the file.
template <typename Visit>
void forEachSlot(const JournalSource& source, uint64_t first, uint64_t last, Visit visit) {
    std::vector<uint8_t> block(kBlockRecords * kJournalRecordSize);
    for (uint64_t slot = first; slot < last;) {
        const uint64_t n = std::min<uint64_t>(kBlockRecords, last - slot);
        const size_t want = static_cast<size_t>(n) * kJournalRecordSize;
        const size_t got =
            source.read(kJournalHeaderSize + slot * kJournalRecordSize, block.data(), want);
        const uint64_t whole = got / kJournalRecordSize;
        for (uint64_t i = 0; i < whole; ++i) {
            visit(slot + i, block.data() + i * kJournalRecordSize);
        }
        if (whole < n) {
            return;
        }
        slot += n;
    }
}

// Whether a sequence belongs in a slot (below the capacity) of the ring:
// sequence % capacity == slot, without a division for each record, as the
// records of one lap follow each other.
class SlotCheck {
  public:
    explicit SlotCheck(uint32_t capacity) : capacity_(capacity) {}
    bool fits(uint64_t sequence, uint64_t slot) {
        if (sequence < slot) {
            return false;
        }
        const uint64_t lap = sequence - slot;
        if (lap == lap_) {
            return true;
        }
        if (lap % capacity_ != 0) {
            return false;
        }
        lap_ = lap;
        return true;
    }

  private:
    uint64_t capacity_;
    uint64_t lap_ = 0;  // the first sequence of the lap seen last
};

// What a first look at every slot tells about a ring whose capacity the
// header does not give.
struct Survey {
    uint64_t lapGcd = 0;  // gcd of (sequence - slot) over records past their first lap
    uint64_t maxSlot = 0;
    bool any = false;
};

// The smallest capacity that puts every surveyed record in its slot,
// preferring the file's own slot count and then the expected one.
uint32_t inferCapacity(const Survey& s, uint64_t fileSlots, uint32_t expected) {
    if (!s.any) {
        return expected;
    }
    if (s.lapGcd == 0) {
        // Nothing has wrapped: the ring is at least as big as what it holds.
        return static_cast<uint32_t>(std::min<uint64_t>(
            std::max<uint64_t>({expected, fileSlots, s.maxSlot + 1}), UINT32_MAX));
    }
    const auto fits = [&](uint64_t c) { return c > s.maxSlot && s.lapGcd % c == 0; };
    for (uint64_t c : {fileSlots, uint64_t{expected}}) {
        if (c > 0 && c <= UINT32_MAX && fits(c)) {
            return static_cast<uint32_t>(c);
        }
    }
    // A lost write can leave the file a slot or so short of a wrapped ring:
    // look a little past what it holds, then take the common lap itself.
    const uint64_t last = std::min<uint64_t>(s.lapGcd, s.maxSlot + kSearchedCapacities);
    for (uint64_t c = s.maxSlot + 1; c <= last && c <= UINT32_MAX; ++c) {
        if (fits(c)) {
            return static_cast<uint32_t>(c);
        }
    }
    return fits(s.lapGcd) && s.lapGcd <= UINT32_MAX ? static_cast<uint32_t>(s.lapGcd) : expected;
}

}  // namespace

JournalScan scanJournal(const JournalSource& source, uint32_t expectedCapacity) {
    using State = RecoveryReport::HeaderState;
    JournalScan scan;
    RecoveryReport& report = scan.report;
    report.capacity = std::max<uint32_t>(expectedCapacity, 1);
    const uint64_t size = source.size();

    uint8_t head[kJournalHeaderSize] = {};
    const size_t got = source.read(0, head, sizeof head);
    if (got < kJournalHeaderSize) {
        // A header cut short is ours only while what there is matches ours.
        uint8_t ours[kJournalHeaderSize];
        encodeHeader({1, {}}, ours);
        const size_t n = std::min<size_t>(got, 8);
        const bool mine = allZero(head, got) || (std::memcmp(head, ours, n) == 0 &&
                                                 (got < 12 || isJournalMagic(head, got)));
        report.header = mine ? State::Missing : State::OtherFormat;
        scan.records = false;
        return scan;
    }
    const std::optional<JournalHeader> header = decodeHeader(head);
    if (header) {
        report.header = State::Sound;
        report.capacity = header->capacity;
        report.key = header->key;
        report.firstSequence = header->firstSequence;
        report.nextSequence = header->firstSequence;
        report.version = header->version;
    } else if (allZero(head, sizeof head)) {
        report.header = State::Missing;
    } else if (isJournalMagic(head, sizeof head)) {
        report.header = State::Damaged;
    } else {
        report.header = State::OtherFormat;
        scan.records = false;
        return scan;
    }

    const uint64_t fileSlots = (size - kJournalHeaderSize) / kJournalRecordSize;
    if (!header) {
        Survey survey;
        forEachSlot(source, 0, fileSlots, [&](uint64_t slot, const uint8_t* bytes) {
            const std::optional<JournalSample> r = decodeRecord(bytes);
            if (!r) {
                return;
            }
            if (r->sequence < slot) {
                return;  // fits no capacity
            }
            survey.any = true;
            survey.maxSlot = std::max(survey.maxSlot, slot);
            if (r->sequence > slot) {
                survey.lapGcd = std::gcd(survey.lapGcd, r->sequence - slot);
            }
        });
        report.capacity = inferCapacity(survey, fileSlots, report.capacity);
    }
    const uint32_t capacity = report.capacity;
    // Slots past the capacity hold nothing of this ring.
    const uint64_t slots = std::min<uint64_t>(fileSlots, capacity);

    // The newest record that sits in its own slot ends the window; one from
    // before the journal was emptied (left by a cut during it) does not.
    const uint64_t first = report.firstSequence;
    // A first look leaves the CRCs out: the highest sequence claimed in its
    // own slot is the newest when that record proves sound, as it does
    // unless the end of the ring is damaged; then every record is checked.
    std::optional<uint64_t> claimed;
    uint8_t claimant[kJournalRecordSize];
    SlotCheck inSlot(capacity);
    forEachSlot(source, 0, slots, [&](uint64_t slot, const uint8_t* bytes) {
        const std::optional<uint64_t> s = claimedSequence(bytes);
        if (s && *s >= first && (!claimed || *s > *claimed) && inSlot.fits(*s, slot)) {
            claimed = s;
            std::memcpy(claimant, bytes, kJournalRecordSize);
        }
    });
    if (claimed) {
        scan.newest = decodeRecord(claimant);
    }
    if (claimed && !scan.newest) {
        forEachSlot(source, 0, slots, [&](uint64_t slot, const uint8_t* bytes) {
            const std::optional<JournalSample> r = decodeRecord(bytes);
            if (r && r->sequence % capacity == slot && r->sequence >= first &&
                (!scan.newest || r->sequence > scan.newest->sequence)) {
                scan.newest = r;
            }
        });
    }
    if (scan.newest) {
        report.nextSequence = scan.newest->sequence + 1;
    }
    return scan;
}

RecoveryReport readScannedJournal(const JournalSource& source, const JournalScan& scan,
                                  const std::function<void(const JournalSample&)>& sink) {
    RecoveryReport report = scan.report;
    if (!scan.records) {
        return report;
    }
    const uint64_t size = source.size();
    const uint64_t fileSlots = (size - kJournalHeaderSize) / kJournalRecordSize;
    if ((size - kJournalHeaderSize) % kJournalRecordSize != 0) {
        // A record torn at the end of the file.
        report.damaged = 1;
    }
    const uint32_t capacity = report.capacity;
    const uint64_t slots = std::min<uint64_t>(fileSlots, capacity);
    if (!scan.newest) {
        forEachSlot(source, 0, slots, [&](uint64_t, const uint8_t* bytes) {
            if (!allZero(bytes, kJournalRecordSize)) {
                ++report.damaged;
            }
        });
        return report;
    }
    const uint64_t newest = scan.newest->sequence;

    // Oldest first: the slot after the newest's, round to the newest's.
    const uint64_t oldest = std::max(
        report.firstSequence, newest >= capacity - 1 ? newest - (capacity - 1) : uint64_t{0});
    SlotCheck inSlot(capacity);
    const auto visit = [&](uint64_t slot, const uint8_t* bytes) {
        const std::optional<JournalSample> r = decodeRecord(bytes);
        if (!r) {
            if (!allZero(bytes, kJournalRecordSize)) {
                ++report.damaged;
            }
            return;
        }
        if (!inSlot.fits(r->sequence, slot)) {
            ++report.damaged;
            return;
        }
        if (r->sequence < oldest) {
            ++report.stale;
            return;
        }
        ++report.samples;
        if (sink) {
            sink(*r);
        }
    };
    const uint64_t start = oldest % capacity;
    forEachSlot(source, start, slots, visit);
    forEachSlot(source, 0, std::min(start, slots), visit);
    return report;
}

RecoveryReport recoverJournal(const JournalSource& source, uint32_t expectedCapacity,
                              const std::function<void(const JournalSample&)>& sink) {
    return readScannedJournal(source, scanJournal(source, expectedCapacity), sink);
}
