/*
 * Turns the chosen local times into UTC limits and sample positions, and tracks how many samples
 * of a snapshot the running ring has since replaced.
 */
#include "export/ExportSelection.h"

#include "monitor/LocalTime.h"

// The samples are not copied: the snapshot fixes the count, oldest index and counter but keeps
// reading the live history, which must outlive it.
HistorySnapshot::HistorySnapshot(const MeasurementHistory& history)
    : history_(history),
      n_(history.size()),
      first_(history.oldestIndex()),
      counter_(history.sampleCounter()) {}

size_t HistorySnapshot::overwritten() const {
    const uint32_t now = history_.sampleCounter();
    // Ticks since the snapshot; the counter runs up to twice the capacity and
    // then starts again at the capacity.
    const uint64_t ticks =
        now >= counter_ ? now - counter_ : uint64_t{now} + HISTORY_CAPACITY - counter_;
    // Until the ring is full a tick appends and overwrites nothing.
    const uint64_t freeSlots = counter_ < HISTORY_CAPACITY ? HISTORY_CAPACITY - counter_ : 0;
    // With capacity C, a counter that goes from C-10 to C+5 makes 15 ticks; 10 fill free slots and
    // 5 overwrite the oldest samples.
    if (ticks <= freeSlots) {
        return 0;
    }
    return static_cast<size_t>(std::min<uint64_t>(ticks - freeSlots, n_));
}

COleDateTime windowBoundary(const COleDateTime& date, int hour, int minute) {
    if (date.GetStatus() != COleDateTime::valid) {
        return COleDateTime(-1, -1, -1, hour, minute, 0);
    }
    return COleDateTime(date.GetYear(), date.GetMonth(), date.GetDay(), hour, minute, 0);
}

UtcWindow utcWindow(const COleDateTime& start, const COleDateTime& end) {
    UtcWindow w;
    // Without a valid end the window is returned as constructed; a missing start, by contrast,
    // only leaves `start` at its default.
    if (end.GetStatus() != COleDateTime::valid) {
        return w;
    }
    w.empty = false;
    w.end = utcFromLocal(end);
    if (start.GetStatus() == COleDateTime::valid) {
        w.start = utcFromLocal(start);
    }
    return w;
}

// Returns a position within the snapshot, not a ring index; a sample exactly at the start counts.
// An invalid start selects the oldest sample.
std::optional<size_t> findFirstSample(const HistorySnapshot& snapshot, const COleDateTime& start) {
    if (start.GetStatus() != COleDateTime::valid) {
        return snapshot.size() == 0 ? std::nullopt : std::optional<size_t>(0);
    }
    const int64_t from = utcFromLocal(start);
    const MeasurementHistory& h = snapshot.history();
    for (size_t p = 0; p < snapshot.size(); ++p) {
        if (h.utcSeconds(snapshot.index(p)) >= from) {
            return p;
        }
    }
    return std::nullopt;
}
