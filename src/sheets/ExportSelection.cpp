/*
 * Turns a local-time window into UTC bounds and finds or counts the samples of a frozen history
 * that fall inside. Positions run from the oldest sample and go through index() before the history
 * is read.
 */
#include "sheets/ExportSelection.h"

#include "recording/LocalTime.h"

HistorySnapshot::HistorySnapshot(const MeasurementHistory& history) : view_(history.snapshot()) {}

COleDateTime windowBoundary(const COleDateTime& date, int hour, int minute) {
    if (date.GetStatus() != COleDateTime::valid) {
        return COleDateTime(-1, -1, -1, hour, minute, 0);
    }
    return COleDateTime(date.GetYear(), date.GetMonth(), date.GetDay(), hour, minute, 0);
}

// Starts from an empty window that only a valid end opens. A start later than the end needs no
// case of its own, since contains() then holds for no time.
UtcWindow utcWindow(const COleDateTime& start, const COleDateTime& end) {
    UtcWindow w;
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

std::optional<size_t> findFirstSample(const HistorySnapshot& snapshot, const COleDateTime& start) {
    if (start.GetStatus() != COleDateTime::valid) {
        return snapshot.size() == 0 ? std::nullopt : std::optional<size_t>(0);
    }
    const int64_t from = utcFromLocal(start);
    const HistoryView& h = snapshot.history();
    // Looks at the samples one by one because a clock set back leaves the times unsorted, which a
    // binary search could not handle.
    for (size_t p = 0; p < snapshot.size(); ++p) {
        if (h.utcSeconds(snapshot.index(p)) >= from) {
            return p;
        }
    }
    return std::nullopt;
}

size_t countSelected(const HistorySnapshot& snapshot, const ExportSelection& selection) {
    const UtcWindow window = utcWindow(selection.start, selection.end);
    if (window.empty) {
        return 0;
    }
    // A step of 0 would never leave the first position. Keep this walk the same as
    // forEachSelected(): first 2, step 3 and 10 samples visit 2, 5 and 8.
    const size_t step = selection.step < 1 ? 1 : static_cast<size_t>(selection.step);
    const HistoryView& h = snapshot.history();
    size_t count = 0;
    for (size_t p = selection.first; p < snapshot.size(); p += step) {
        count += window.contains(h.utcSeconds(snapshot.index(p))) ? 1 : 0;
    }
    return count;
}
