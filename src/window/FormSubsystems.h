#pragma once

#include <memory>

#include "devices/SelectedDeviceModel.h"
#include "session/Session.h"
#include "window/FormViews.h"

class CTolmexView;
class DeviceConfiguration;
class DeviceReport;
class HistoryRecorder;
class MeasurementHistory;
class NetworkSearch;
class PointChecks;
class PortRecovery;
class SamplePublishing;
class SelectedDevice;
class SelectedDeviceTicks;
class TrendPanel;
struct FormWidgets;

// What stands behind the form: the session its subsystems share, the
// selected device's model, the form's views, and the subsystems, made and
// wired to one another. The form's handlers call into them.
//
// Threads: main thread; the session's workers end in shutDown().
class FormSubsystems {
  public:
    FormSubsystems(CTolmexView& form, FormWidgets& widgets, TrendPanel& trend,
                   MeasurementHistory& history);
    ~FormSubsystems();

    // "Открыть" and "Закрыть" on the port, with what follows for the
    // selected device and the port's stored list.
    void openPort();
    void closePort();

    // Ends every worker: stops them, closes the port and joins them.
    void shutDown();

    // The state the subsystems share goes last, after its workers have been
    // ended by shutDown().
    Session session;
    SelectedDeviceModel model;
    FormViews views;
    std::unique_ptr<HistoryRecorder> recorder;  // outlives the polling that feeds it
#ifdef VORN_MQTT
    std::unique_ptr<SamplePublishing> publishing;  // reads what the recorder journals
#endif
    std::unique_ptr<SelectedDeviceTicks> ticks;
    std::unique_ptr<PortRecovery> recovery;
    std::unique_ptr<SelectedDevice> selected;
    std::unique_ptr<NetworkSearch> search;
    std::unique_ptr<DeviceConfiguration> configuration;
    std::unique_ptr<DeviceReport> report;
    std::unique_ptr<PointChecks> checks;

  private:
    void tellOfMissingEcho();

    // The list is being emptied by "Закрыть": not stored as the port's list.
    bool closingPort_ = false;
    // The port whose missing echo the status bar has told of.
    std::weak_ptr<SerialPort> echoToldFor_;
};
