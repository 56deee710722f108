#pragma once

#include <QObject>
#include <cstdint>
#include <set>
#include <utility>

#include "line/LineOwner.h"
#include "link/SerialPort.h"
#include "network/DeviceView.h"

class HistoryRecorder;
class MeasurementHistory;
class PollingCycle;
class PortRecovery;
class Session;

// The selected device, and the polls of every device as the window takes
// them. A selection makes the line's device the current one, has its
// identity read (a command of the line's owner, so it gets the line between
// two polls), shows it, and from then on shows each of its polls as a tick.
// Every device's polls go to the device list, and a device whose identity
// the list lacks has it read once in the background.
//
// A selection with no line selected, a line past the end of the list or no
// open port leaves no current device.
//
// A port that the owner finds lost (an adapter unplugged) is looked for
// again (PortRecovery). Meanwhile each second of the selected device is a
// gap in the history; once the port is back, the line still selected is
// polled again.
class SelectedDevice : public QObject {
  public:
    // `recorder` (may be null) records every device's polls.
    SelectedDevice(Session& session, DeviceView& view, MeasurementHistory& history,
                   PollingCycle& cycle, PortRecovery& recovery,
                   HistoryRecorder* recorder = nullptr);

    // Main thread: the selection of a line, and the configuration commands
    // after they have changed a device.
    void start();
    // The selected device is no longer shown: its labels go blank and the
    // values fall to 0 (a deletion, a search, a command under way).
    void stop();
    // The port has closed: no device is current any more.
    void release();

    // The main-thread halves, as the line hands them over.
    void onIdentity(uint64_t selection, const DeviceIdentity& identity);
    void onPolled(const PollReport& report);
    void onPortLost(const SerialPortPtr& port);

  private:
    void readIdentityOf(PolledDevice device);

    Session& session_;
    DeviceView& view_;
    MeasurementHistory& history_;
    PollingCycle& cycle_;
    PortRecovery& recovery_;
    HistoryRecorder* recorder_;
    // Each selection's number: an identity read for an earlier one is not shown.
    uint64_t selection_ = 0;
    bool shown_ = false;  // the current device's identity is read; ticks show
    // The port was lost with a device selected: it is polled again once back.
    bool resumeWhenBack_ = false;
    // Devices whose identity has been asked for the list, on this port.
    std::set<std::pair<uint8_t, uint32_t>> identityAsked_;
};
