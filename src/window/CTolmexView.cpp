// The form's handlers: each is a short call into the subsystem that does the
// work, with the session and the form's operations.

#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QPushButton>

#include "keeping/ExportPipeline.h"
#include "keeping/HistoryRecorder.h"
#include "window/CTolmexView.h"
#ifdef VORN_MQTT
#include "keeping/SamplePublishing.h"
#endif
#include "devices/DeviceConfiguration.h"
#include "devices/DeviceListCommands.h"
#include "devices/NetworkSearch.h"
#include "devices/PortCommands.h"
#include "devices/PortRecovery.h"
#include "devices/SelectedDevice.h"
#include "window/AllDevicesWindow.h"
#include "window/CMyStatusBar.h"
#include "window/TrendPanel.h"
#ifdef VORN_MQTT
#include "dialogs/PublishingDialog.h"
#endif
#include "devices/StoredPort.h"
#include "window/TrafficWindow.h"

void CTolmexView::OnPortOpen() {
    if (openPortCommand(session_, *this, *recovery_)) {
        // The old port's devices are no longer selected on the new one.
        selected_->release();
        if (session_.portOpen() && session_.deviceList().empty()) {
            restoreDeviceLines(QString::fromStdString(session_.port()->name()),
                               session_.deviceList());
        }
    }
}

void CTolmexView::OnPortClose() {
    closingPort_ = true;
    selected_->release();
    closePortCommand(session_, *this, *recovery_);
    closingPort_ = false;
}

void CTolmexView::OnSearch() {
    search_->toggle();
}

void CTolmexView::OnQuickSearch() {
    search_->toggle(SearchKind::Quick);
}

void CTolmexView::OnQuickSearchAllRates() {
    search_->toggle(SearchKind::QuickAllRates);
}

void CTolmexView::OnQuickSearchAllRatesSlow() {
    search_->toggle(SearchKind::QuickAllRatesSlow);
}

void CTolmexView::OnAllDevices() {
    if (!allDevices_) {
        allDevices_ = std::make_unique<AllDevicesWindow>(session_.deviceList());
        connect(allDevices_.get(), &AllDevicesWindow::deviceChosen, this, [this](int row) {
            connectionList_->setCurrentIndex(
                session_.deviceList().index(row, DeviceList::LineColumn));
        });
    }
    allDevices_->show();
    allDevices_->raise();
}

void CTolmexView::OnTraffic() {
    if (!traffic_) {
        traffic_ = std::make_unique<TrafficWindow>();
    }
    traffic_->show();
    traffic_->raise();
}

#ifdef VORN_MQTT
void CTolmexView::OnPublishing() {
    PublishingDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        publishing_->apply(dialog.chosen);
    }
}

void CTolmexView::showPublishing() {
    using Pane = CMyStatusBar::Publishing;
    Pane state = Pane::Off;
    if (publishing_->enabled()) {
        state = publishing_->link() == BrokerLink::Connected ? Pane::Delivered : Pane::NoConnection;
    }
    statusBar_->setPublishing(state, publishing_->backlog(), publishing_->statusText());
}
#endif

void CTolmexView::OnConnectionSelect() {
    trendButton_->setEnabled(true);
    // The device chosen is polled; a search under way ends after its address.
    session_.stopSearch();
    selected_->start();
}

void CTolmexView::OnAddDevice() {
    addDeviceCommand(session_, this);
}

void CTolmexView::OnDeleteDevice() {
    if (deleteDeviceCommand(session_, *this)) {
        session_.stopSearch();
        selected_->stop();
    }
}

void CTolmexView::OnZeroCalibration() {
    configuration_->calibrate(CalibrationKind::Zero);
}

void CTolmexView::OnRangeCalibration() {
    configuration_->calibrate(CalibrationKind::Range);
}

void CTolmexView::OnFactoryCalibration() {
    configuration_->calibrate(CalibrationKind::Factory);
}

void CTolmexView::OnChangeAddress() {
    configuration_->changeAddress(this);
}

void CTolmexView::OnChangeBaudRate() {
    configuration_->changeBaudRate(this);
}

void CTolmexView::OnBack() {
    trend_->scroll(+1);
}

void CTolmexView::OnForward() {
    trend_->scroll(-1);
}

void CTolmexView::OnLightPen() {
    trend_->lightPenSwitched();
}

void CTolmexView::OnScaleTopChanged() {
    trend_->scaleTopEdited();
}

void CTolmexView::OnScaleBottomChanged() {
    trend_->scaleBottomEdited();
}

void CTolmexView::OnTimeScaleChanged() {
    // A refused text leaves the time scale as it was, and the chart follows it.
    updateData(true);
    trend_->setTimeScale(timeScaleValue);
}

bool CTolmexView::configuring() const {
    return configuration_->busy();
}

void CTolmexView::OnDataSave() {
    ExportEnvironment environment;
    ++exports_;
    environment.finished = [this] { --exports_; };
    dataSaveCommand(session_.portOpen(), session_.current().has_value(), history(),
                    session_.workers(), window(), environment);
}

void CTolmexView::OnDataSaveAll() {
    ExportEnvironment environment;
    ++exports_;
    environment.finished = [this] { --exports_; };
    exportAllDevices(devicesToExport_ ? devicesToExport_() : std::vector<DeviceToExport>{},
                     session_.workers(), window(), environment);
}

void CTolmexView::OnClearHistory() {
    if (recorder_->clearAfterAsking()) {
        trend_->historyReplaced();
    }
}
