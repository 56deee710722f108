#include "mqtt/JournalTail.h"

#include <algorithm>
#include <vector>

#include "mqtt/AckedPositions.h"
#include "recording/JournalIo.h"
#include "recording/JournalRecord.h"

namespace {

// Records read at once: one read() call for a whole batch of a backlog.
constexpr size_t kBlock = 256;
// A missing record followed by a sound one this close is lost, not late.
constexpr uint64_t kLookAhead = 16;

}  // namespace

JournalTail::JournalTail(std::string path) : path_(std::move(path)) {}

JournalTail::JournalTail(std::string path, std::unique_ptr<JournalSource> source)
    : path_(std::move(path)), source_(std::move(source)) {}

JournalTail::~JournalTail() = default;

bool JournalTail::open() {
    if (!source_) {
        Failable<std::unique_ptr<JournalSource>> opened = openJournalForReading(path_);
        if (!opened) {
            return false;
        }
        source_ = std::move(*opened);
    }
    // Read each time: emptying the journal writes it anew.
    uint8_t header[kJournalHeaderSize];
    if (source_->read(0, header, sizeof header) != sizeof header) {
        return false;  // being made: the header is written and synced first
    }
    const std::optional<JournalHeader> decoded = decodeHeader(header);
    if (!decoded) {
        return false;
    }
    capacity_ = decoded->capacity;
    position_ = std::max(position_, decoded->firstSequence);
    return true;
}

JournalTail::Slot JournalTail::slot(uint64_t sequence, JournalSample& record) {
    uint8_t bytes[kJournalRecordSize];
    if (source_->read(journalSlotOffset(sequence, capacity_), bytes, sizeof bytes) !=
        sizeof bytes) {
        return Slot::Unwritten;
    }
    const std::optional<JournalSample> decoded = decodeRecord(bytes);
    if (!decoded) {
        return Slot::Damaged;
    }
    record = *decoded;
    return Slot::Sound;
}

size_t JournalTail::read(size_t most, const std::function<void(const JournalSample&)>& sink,
                         bool synced) {
    if (most == 0 || !open()) {
        return 0;
    }
    // Gathered first, then the file synced, then handed out: all of them were
    // in the file before the sync.
    std::vector<JournalSample> found;
    const uint64_t start = position_;
    const uint64_t skippedBefore = skipped_;
    size_t delivered = 0;
    std::vector<uint8_t> block;
    while (delivered < most) {
        // Records in a row, up to the end of the ring's slots.
        const uint64_t first = position_ % capacity_;
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>({most - delivered, kBlock, capacity_ - first}));
        block.resize(count * kJournalRecordSize);
        const size_t got =
            source_->read(journalSlotOffset(position_, capacity_), block.data(), block.size()) /
            kJournalRecordSize;
        size_t k = 0;
        for (; k < got; ++k) {
            const std::optional<JournalSample> s =
                decodeRecord(block.data() + k * kJournalRecordSize);
            if (!s || s->sequence != position_) {
                break;
            }
            found.push_back(*s);
            ++position_;
            ++delivered;
        }
        if (k == count) {
            continue;
        }
        // The slot at position_ does not hold it: late or lost?
        JournalSample there;
        const Slot state = slot(position_, there);
        if (state == Slot::Sound && there.sequence > position_) {
            // A newer lap wrote over it: everything older than a ring before
            // that record is gone too.
            const uint64_t oldestKept = there.sequence - capacity_ + 1;
            const uint64_t next = std::max(position_ + 1, oldestKept);
            skipped_ += next - position_;
            position_ = next;
            continue;
        }
        if (state != Slot::Damaged) {
            // Not written yet (caught up with the writer), or never numbered.
            if (const std::optional<uint64_t> next = nextNumbered()) {
                position_ = *next;
                continue;
            }
            break;
        }
        // Damaged, or being written this moment: lost only when records
        // after it are there.
        bool lost = false;
        for (uint64_t ahead = 1; ahead <= kLookAhead && !lost; ++ahead) {
            JournalSample later;
            lost = slot(position_ + ahead, later) == Slot::Sound &&
                   later.sequence == position_ + ahead;
        }
        if (!lost) {
            if (const std::optional<uint64_t> next = nextNumbered()) {
                position_ = *next;
                continue;
            }
            break;
        }
        ++skipped_;
        ++position_;
    }
    if (synced && !found.empty() && !source_->sync()) {
        position_ = start;  // tried again at the next read
        skipped_ = skippedBefore;
        return 0;
    }
    for (const JournalSample& s : found) {
        sink(s);
    }
    return delivered;
}

std::optional<uint64_t> JournalTail::nextNumbered() {
    // A restart skips up to a mark's lead, and a power cut may have taken
    // the samples of a sync interval below it: looked for well past both.
    uint64_t last = position_ + kHighWaterLead * 4;
    if (unnumberedUpTo_) {
        last = std::max(last, *unnumberedUpTo_ + 1);
    }
    last = std::min(last, position_ + capacity_ - 1);
    const std::optional<uint64_t> found = firstInOwnSlot(position_ + 1, last);
    if (!found) {
        return std::nullopt;
    }
    // The writer writes in sequence order: whatever it wrote before that
    // record is in the file by now, so a slot that was being written when
    // first looked at is not passed over.
    return firstInOwnSlot(position_, *found);
}

std::optional<uint64_t> JournalTail::firstInOwnSlot(uint64_t from, uint64_t last) {
    std::vector<uint8_t> block;
    while (from <= last) {
        // Up to the end of the ring's slots at a time.
        const uint64_t count =
            std::min<uint64_t>({last - from + 1, kBlock, capacity_ - from % capacity_});
        block.resize(static_cast<size_t>(count) * kJournalRecordSize);
        const size_t got =
            source_->read(journalSlotOffset(from, capacity_), block.data(), block.size()) /
            kJournalRecordSize;
        for (size_t k = 0; k < got; ++k) {
            const std::optional<uint64_t> claimed =
                claimedSequence(block.data() + k * kJournalRecordSize);
            if (claimed && *claimed == from + k &&
                decodeRecord(block.data() + k * kJournalRecordSize)) {
                return from + k;
            }
        }
        // Past the end of the file, the rest of this round of the ring is
        // unwritten too.
        from = got < count ? (from / capacity_ + 1) * capacity_ : from + count;
    }
    return std::nullopt;
}

bool JournalTail::holds(uint64_t sequence) {
    if (!open()) {
        return false;
    }
    JournalSample record;
    return slot(sequence, record) == Slot::Sound && record.sequence == sequence;
}

std::optional<uint64_t> JournalTail::oldest() {
    const Failable<std::unique_ptr<JournalSource>> source = openJournalForReading(path_);
    if (!source) {
        return std::nullopt;
    }
    std::optional<uint64_t> first;
    recoverJournal(**source, capacity_ ? capacity_ : HISTORY_CAPACITY,
                   [&first](const JournalSample& s) {
                       if (!first) {
                           first = s.sequence;
                       }
                   });
    return first;
}
