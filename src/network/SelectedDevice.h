#pragma once

#include <cstdint>

class CTolmexView;
class PollingCycle;
class WorkerTicket;

// The model number of the last successful model read; 0 until one has
// succeeded. Written and read on the main thread.
extern uint16_t lastModel;

// Models whose number ends in the decimal digit 8 have the calibrations and
// the baud-rate change.
constexpr bool hasCalibrations(uint16_t model) {
    return model % 10 == 8;
}

// Starts the selected-device worker of `view` (main thread): sets stopEvent
// so that the running worker or search ends, and starts a thread that, once
// it holds workerLock, makes the current DeviceContext for the line selected
// at that moment, reads the device's identity into the form and polls it
// until stopEvent is set. The selection of a line starts it, and so do the
// configuration commands after they have changed a device.
//
// A worker that finds no line selected, a line past the end of the
// DeviceList or no open port ends at once, leaving no current context.
// Quick starts in a row leave only the newest waiting.
void startSelectedDeviceWorker(CTolmexView& view);

// The thread function that startSelectedDeviceWorker() runs; `cycle` is the
// form's PollingCycle.
void SelectedDeviceWorker(CTolmexView& view, PollingCycle& cycle, const WorkerTicket& ticket);
