#pragma once

#include <cstdint>
#include <memory>

#include "link/SerialPort.h"
#include "network/DeviceView.h"

class MeasureRequests;
class MeasurementHistory;
class PollingCycle;
class PortRecovery;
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
//
// A worker that finds the port lost (an adapter unplugged) ends, and the
// port is looked for again (PortRecovery). Meanwhile each second of polling
// is a gap in the history; once the port is back, the line still selected
// is polled again.
class SelectedDevice {
  public:
    SelectedDevice(Session& session, DeviceView& view, MeasurementHistory& history,
                   PollingCycle& cycle, PortRecovery& recovery);

    // Main thread: the selection of a line, and the configuration commands
    // after they have changed a device.
    void start();

    // The main-thread halves of a run, in the order a worker hands them over.
    void onIdentity(const DeviceIdentity& identity);
    void onPollingEnded();
    // The worker found `port` lost, after `polled` ticks had begun.
    void onPortLost(const SerialPortPtr& port, bool polled);

  private:
    void run(const WorkerTicket& ticket, const std::shared_ptr<MeasureRequests>& requests);

    Session& session_;
    DeviceView& view_;
    MeasurementHistory& history_;
    PollingCycle& cycle_;
    PortRecovery& recovery_;
    // The port was lost while polling: the polling resumes once it is back.
    bool resumeWhenBack_ = false;
};
