/*
 * Applies one export window to separately loaded recordings: selectionIn() works out the rows for
 * one snapshot, and anyDeviceSelects() loads device after device until a count is above 0.
 */
#include "sheets/SampleWindow.h"

#include <algorithm>

ExportSelection selectionIn(const HistorySnapshot& snapshot, const SampleWindow& window) {
    ExportSelection selection;
    selection.step = std::max(window.step, 1);
    selection.start = window.start;
    selection.end = window.end;
    // No sample from the start on: the first position past the end selects none.
    selection.first = findFirstSample(snapshot, window.start).value_or(snapshot.size());
    return selection;
}

bool anyDeviceSelects(const std::vector<DeviceToExport>& devices, const SampleWindow& window,
                      WriteControl* control) {
    for (const DeviceToExport& device : devices) {
        if (control != nullptr) {
            control->check();
        }
        MeasurementHistory history;
        // A device without a load function or a readable recording counts as having no rows and
        // does not end the search.
        if (!device.load || !device.load(history)) {
            continue;
        }
        const HistorySnapshot snapshot(history);
        if (countSelected(snapshot, selectionIn(snapshot, window)) > 0) {
            return true;
        }
    }
    return false;
}
