#pragma once

#include <functional>
#include <string>
#include <vector>

#include "recording/MeasurementHistory.h"
#include "sheets/ExportSelection.h"

// Records one sample a second from `from` to `to` inclusive, as the polling
// does; value(k) gives the pressure and temperature of the k-th sample.
inline void recordEverySecond(MeasurementHistory& history, const COleDateTime& from,
                              const COleDateTime& to,
                              const std::function<std::pair<float, float>(int)>& value) {
    int k = 0;
    for (COleDateTime t = from; !(t > to); t = t.addSeconds(1), ++k) {
        const auto [p, temp] = value(k);
        history.record(t, p, temp);
        history.advanceCounter();
    }
}

inline COleDateTime dateTime(int y, int mo, int d, int h, int mi, int s) {
    return COleDateTime(y, mo, d, h, mi, s);
}

// "hh:mm:ss" of each selected row.
inline std::vector<std::string> selectedTimes(const HistorySnapshot& snapshot,
                                              const ExportSelection& selection) {
    std::vector<std::string> out;
    forEachSelected(snapshot, selection, [&](const COleDateTime& t, float, float) {
        out.push_back(t.Format("%H:%M:%S"));
    });
    return out;
}
