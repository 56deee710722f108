#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "recording/COleDateTime.h"
#include "recording/MeasurementHistory.h"

// The history as one export reads it: a frozen view taken once, so the sample
// count n and the samples stay as they were however long the writing takes
// and whatever the polling records meanwhile. Positions count from the oldest
// sample, in time order also after the ring has wrapped; index() maps them
// into the history. Taken on the main thread; read on any one thread.
class HistorySnapshot {
  public:
    explicit HistorySnapshot(const MeasurementHistory& history);

    const HistoryView& history() const { return view_; }
    size_t size() const { return view_.size(); }
    size_t index(size_t position) const {
        const size_t n = view_.size();
        const size_t i = view_.oldestIndex() + position;
        return i < n ? i : i - n;
    }

  private:
    HistoryView view_;
};

// The rows of one export: of positions first, first + step, ... of the
// snapshot, those whose time lies from start to end, both included (i0, k, S
// and E). The window is given in local time.
struct ExportSelection {
    size_t first = 0;
    int step = 1;
    COleDateTime start;  // the default lets every sample through
    COleDateTime end;
};

// A window boundary: the calendar date of `date` at hour:minute:00. Invalid
// when the date is not valid or the fields name no real time.
COleDateTime windowBoundary(const COleDateTime& date, int hour, int minute);

// A window in stored (UTC) seconds. A start that is not valid bounds nothing;
// an end that is not valid selects nothing.
struct UtcWindow {
    int64_t start = INT64_MIN;
    int64_t end = INT64_MIN;
    bool empty = true;
    bool contains(int64_t t) const { return !empty && t >= start && t <= end; }
};
UtcWindow utcWindow(const COleDateTime& start, const COleDateTime& end);

// The first position whose time is not earlier than start; nothing when every
// sample is earlier. An invalid start is earlier than nothing, so it gives 0.
std::optional<size_t> findFirstSample(const HistorySnapshot& snapshot, const COleDateTime& start);

// Calls row(local time, pressure, temperature) for each selected sample, in
// recording order. Times are compared in UTC, so a clock that went back
// (summer time's end, a correction) neither ends the walk early nor hides the
// samples recorded after it.
template <class RowFn>
void forEachSelected(const HistorySnapshot& snapshot, const ExportSelection& selection,
                     RowFn&& row) {
    const UtcWindow window = utcWindow(selection.start, selection.end);
    if (window.empty) {
        return;
    }
    const uint64_t n = snapshot.size();
    const uint64_t step = selection.step < 1 ? 1 : static_cast<uint64_t>(selection.step);
    uint64_t p = selection.first;
    const HistoryView& h = snapshot.history();
    for (; p < n; p += step) {
        const size_t i = snapshot.index(static_cast<size_t>(p));
        if (window.contains(h.utcSeconds(i))) {
            row(h.time(i), h.pressure(i), h.temperature(i));
        }
    }
}

// How many rows forEachSelected() calls for.
size_t countSelected(const HistorySnapshot& snapshot, const ExportSelection& selection);
