#pragma once

#include <cstdint>
#include <memory>

#include "network/DeviceView.h"

class MeasureRequests;
class MeasurementHistory;
class PollingCycle;
class Session;
class WorkerTicket;

// The selected-device worker and its main-thread half. A start stops the
// running worker or search; the new worker, once it holds the workers'
// lock, makes the current DeviceContext for the line selected at that
// moment, reads the device's identity and polls it until it is told to
// stop. It hands each value back to the main thread, which records it in
// the session and the history and shows it.
//
// A worker that finds no line selected, a line past the end of the
// DeviceList or no open port ends at once, leaving no current context.
// Quick starts in a row leave only the newest waiting.
class SelectedDevice {
  public:
    SelectedDevice(Session& session, DeviceView& view, MeasurementHistory& history,
                   PollingCycle& cycle)
        : session_(session), view_(view), history_(history), cycle_(cycle) {}

    // Main thread: the selection of a line, and the configuration commands
    // after they have changed a device.
    void start();

    // The main-thread halves of a run, in the order a worker hands them over.
    void onIdentity(const DeviceIdentity& identity);
    void onPollingEnded();

  private:
    void run(const WorkerTicket& ticket, const std::shared_ptr<MeasureRequests>& requests);

    Session& session_;
    DeviceView& view_;
    MeasurementHistory& history_;
    PollingCycle& cycle_;
};
