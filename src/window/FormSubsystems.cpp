#include "window/FormSubsystems.h"

#include "devices/DeviceConfiguration.h"
#include "devices/DeviceReport.h"
#include "devices/NetworkSearch.h"
#include "devices/PointChecks.h"
#include "devices/PortCommands.h"
#include "devices/PortRecovery.h"
#include "devices/SelectedDevice.h"
#include "devices/SelectedDeviceTicks.h"
#include "devices/StoredPort.h"
#include "keeping/HistoryRecorder.h"
#include "window/CTolmexView.h"
#include "window/TrendPanel.h"
#ifdef VORN_MQTT
#include "keeping/SamplePublishing.h"
#endif

FormSubsystems::FormSubsystems(CTolmexView& form, FormWidgets& widgets, TrendPanel& trend,
                               MeasurementHistory& history)
    : views(form, widgets, trend, session, model) {
    recorder = std::make_unique<HistoryRecorder>(history, views);
    // A selected device's recording replaces the chart's once read back.
    QObject::connect(recorder.get(), &HistoryRecorder::historyReplaced, &form,
                     [&trend] { trend.historyReplaced(); });
    // A device taken off the list lets go of its journal's key.
    QObject::connect(&session.deviceList(), &DeviceList::polledChanged, recorder.get(),
                     [this] { recorder->listed(session.deviceList().polledDevices()); });
#ifdef VORN_MQTT
    publishing = std::make_unique<SamplePublishing>(*recorder);
    QObject::connect(publishing.get(), &SamplePublishing::changed, &form,
                     &CTolmexView::showPublishing);
#endif
    ticks = std::make_unique<SelectedDeviceTicks>(session, model, history, recorder.get());
    recovery = std::make_unique<PortRecovery>(session, views);
    selected = std::make_unique<SelectedDevice>(session, views, model, history, *ticks, *recovery,
                                                recorder.get());
    search = std::make_unique<NetworkSearch>(session, views, model, *selected);
    configuration =
        std::make_unique<DeviceConfiguration>(session, views, *selected, recorder.get());
    report = std::make_unique<DeviceReport>(session, model, recorder.get(), history);
    checks = std::make_unique<PointChecks>(session, model, recorder.get());
    configuration->calibrated = [this] { checks->deviceCalibrated(); };

    QObject::connect(&session.line(), &QueuedLine::polled, &form, [this] { tellOfMissingEcho(); });
    QObject::connect(&session.line(), &QueuedLine::taskDone, &form,
                     [this] { tellOfMissingEcho(); });
    // The port's connection list is kept as it changes, for the next start.
    QObject::connect(&session.deviceList(), &DeviceList::polledChanged, &form, [this] {
        if (session.portOpen() && !closingPort_) {
            storeDeviceLines(QString::fromStdString(session.port()->name()), session.deviceList());
        }
    });
}

FormSubsystems::~FormSubsystems() = default;

void FormSubsystems::openPort() {
    if (openPortCommand(session, views, *recovery)) {
        // The old port's devices are no longer selected on the new one.
        selected->release();
        if (session.portOpen() && session.deviceList().empty()) {
            restoreDeviceLines(QString::fromStdString(session.port()->name()),
                               session.deviceList());
        }
    }
}

void FormSubsystems::closePort() {
    closingPort_ = true;
    selected->release();
    closePortCommand(session, views, *recovery);
    closingPort_ = false;
}

void FormSubsystems::shutDown() {
    // A port found again now would outlive the form.
    recovery->stop();
    // A worker must not outlive the form it reports to: tell it to end, make
    // the port refuse further I/O, and wait until every worker has ended.
    // None of them waits for this thread any more once the workers close.
    session.releasePort();
    session.line().owner().stop();
    session.workers().endAll();
}

void FormSubsystems::tellOfMissingEcho() {
    // A line set to echo that does not: its exchanges are no longer read
    // twice, and the user should untick the box.
    const SerialPortPtr& port = session.port();
    if (port && port->echoMissing() && echoToldFor_.lock() != port) {
        echoToldFor_ = port;
        views.showNotice("Адаптер не слышит своих запросов: эхо на линии не слышно");
    }
}
