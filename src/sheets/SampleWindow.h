#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/COleDateTime.h"
#include "recording/MeasurementHistory.h"
#include "sheets/ExportSelection.h"
#include "sheets/WriteControl.h"

// One device of an export of every device on the line.
struct DeviceToExport {
    uint8_t address = 0;
    std::optional<uint16_t> serialNumber;  // nothing while it is not known
    uint16_t model = 0;
    // Fills `into`, a new and empty history, with the device's recording;
    // false when there is none to read. Called on the writer's thread, one
    // device after the other, so only one recording is in memory at a time.
    std::function<bool(MeasurementHistory& into)> load;
};

// The window and the step of an export as the dialog gives them, in local
// time; each device's first sample is found once its recording is loaded.
struct SampleWindow {
    COleDateTime start;
    COleDateTime end;
    int step = 1;
};

// The rows of a loaded recording that the window selects.
ExportSelection selectionIn(const HistorySnapshot& snapshot, const SampleWindow& window);

// Whether the window selects a row of any device: loads the recordings one
// at a time, in order, until one has such a row, so an export that would
// find nothing is known before its file is made. With a control, a cancel
// throws WriteCancelled between two devices.
bool anyDeviceSelects(const std::vector<DeviceToExport>& devices, const SampleWindow& window,
                      WriteControl* control = nullptr);
