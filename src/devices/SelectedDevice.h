#pragma once

#include <QObject>
#include <cstdint>

#include "devices/DeviceView.h"
#include "line/IdentityWatch.h"
#include "line/LineOwner.h"
#include "link/DeviceIdentity.h"
#include "link/SerialPort.h"

class HistoryRecorder;
class MeasurementHistory;
class SelectedDeviceTicks;
class PortRecovery;
class SelectedDeviceModel;
class Session;

// The selected device, and the polls of every device as the window takes
// them. A selection makes the line's device the current one, has its
// identity read (a command of the line's owner, so it gets the line between
// two polls), shows it, and from then on shows each of its polls as a tick.
// Every device's polls go to the device list. A device whose serial number
// is not known has its identity read when it answers, and again while it
// stays unknown (IdentityWatch); once known, its recording moves from its
// address to its serial number, and the selected one's form fills in.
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
    SelectedDevice(Session& session, DeviceView& view, SelectedDeviceModel& model,
                   MeasurementHistory& history, SelectedDeviceTicks& ticks, PortRecovery& recovery,
                   HistoryRecorder* recorder = nullptr);

    // Main thread: the selection of a line, and the configuration commands
    // after they have changed a device.
    void start();
    // The selected device is no longer shown: its labels go blank and the
    // values go blank (a deletion, a search, a command under way).
    void stop();
    // The port has closed: no device is current any more.
    void release();

    // The main-thread halves, as the line hands them over.
    void onIdentity(uint64_t selection, const DeviceIdentity& identity);
    void onPolled(const PollReport& report);
    void onPortLost(const SerialPortPtr& port);

  private:
    void readIdentityOf(PolledDevice device);
    // What a read of `device`'s identity gave, for the list, the watch and
    // the recording, whether or not it is still selected.
    void noteIdentity(PolledDevice device, const DeviceIdentity& identity);
    // The current device's identity in its history and its model.
    void showIdentity(const DeviceIdentity& identity);

    Session& session_;
    DeviceView& view_;
    SelectedDeviceModel& model_;
    MeasurementHistory& history_;
    SelectedDeviceTicks& ticks_;
    PortRecovery& recovery_;
    HistoryRecorder* recorder_;
    // Each selection's number: an identity read for an earlier one is not shown.
    uint64_t selection_ = 0;
    bool shown_ = false;  // the current device's identity is read; ticks show
    // The port was lost with a device selected: it is polled again once back.
    bool resumeWhenBack_ = false;
    // Whose identity to read, on this port.
    IdentityWatch identities_;
};
