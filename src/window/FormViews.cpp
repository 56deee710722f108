// What the subsystems ask of the form, in the user's terms: the operations
// of PortView and DeviceView.

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

#include "devices/DeviceListCommands.h"
#include "window/CLevel.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexView.h"
#include "window/TrendPanel.h"

namespace {

QString numberOrBad(uint16_t value, bool failed) {
    return failed ? QStringLiteral("Bad") : QString::number(value);
}

}  // namespace

void CTolmexView::showPortOpen(const QString& portName, uint32_t baudRate, int byteSize, int parity,
                               int stopBits) {
    searchButton_->setEnabled(true);
    addButton_->setEnabled(true);
    deleteButton_->setEnabled(true);
    portUsable_ = true;
    enableCalibrations();
    statusBar_->ShowLineSettings(portName, baudRate, byteSize, parity, stopBits);
}

void CTolmexView::showNoPortState() {
    searchButton_->setEnabled(false);
    addButton_->setEnabled(false);
    deleteButton_->setEnabled(false);
    portUsable_ = false;
    enableCalibrations();
    statusBar_->ClearLineSettings();
}

void CTolmexView::enableCalibrations() {
    const bool enabled = calibrationsOffered_ && portUsable_;
    zeroButton_->setEnabled(enabled);
    rangeButton_->setEnabled(enabled);
    factoryButton_->setEnabled(enabled);
}

void CTolmexView::showPortLost(bool lost) {
    if (lost) {
        showNoPortState();
        shownDevice_.setLinkState("Порт потерян");
    } else if (shownDevice_.linkState() == "Порт потерян") {
        shownDevice_.setLinkState(QString());
    }
}

void CTolmexView::clearDeviceLines() {
    clearSelectionQuietly();
    session_.deviceList().clear();
}

int CTolmexView::selectedLine() const {
    const QModelIndexList selected = connectionList_->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void CTolmexView::clearSelectionQuietly() {
    // Taking the current line away would make a neighbour current, which is
    // no choice of the user's.
    quietSelection_ = true;
    connectionList_->clearSelection();
    connectionList_->setCurrentIndex(QModelIndex());
    quietSelection_ = false;
}

void CTolmexView::selectLineQuietly(int row) {
    quietSelection_ = true;
    connectionList_->setCurrentIndex(session_.deviceList().index(row, DeviceList::LineColumn));
    quietSelection_ = false;
}

void CTolmexView::showBusy(bool busy) {
    if (busy) {
        ++busyCount_;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busyCount_ > 0) {
        --busyCount_;
        QApplication::restoreOverrideCursor();
    }
}

void CTolmexView::observeShownDevice() {
    // A tick moves, in this order: the form's fields, the chart's time
    // labels, the level bar, the chart, and the edits.
    connect(&shownDevice_, &SelectedDeviceModel::ticked, this,
            [this](const TickValues& values, int64_t sampleUtc) {
                // Without an answer the edits keep the last values,
                // stale, and the bar keeps its level.
                if (values.answered) {
                    pressure = values.pressure;
                    temperature = values.temperature;
                    valuesUtc = sampleUtc;
                    valuesStale = false;
                } else if (valuesUtc) {
                    valuesStale = true;
                }
            });
    connect(&shownDevice_, &SelectedDeviceModel::ticked, this,
            [this](const TickValues&, int64_t sampleUtc) { trend_->relabel(sampleUtc); });
    connect(&shownDevice_, &SelectedDeviceModel::ticked, levelBar_, [this] {
        levelBar_->setLevel(
            CLevel::levelValue(pressure, shownDevice_.upperLimit(), shownDevice_.lowerLimit()));
    });
    connect(&shownDevice_, &SelectedDeviceModel::ticked, this, [this] {
        trend_->advance();
        updateData(false);
    });
    connect(&shownDevice_, &SelectedDeviceModel::valuesCleared, this, [this] {
        pressure = 0.0f;
        temperature = 0.0f;
        valuesUtc.reset();
        valuesStale = false;
        updateData(false);
    });
    connect(&shownDevice_, &SelectedDeviceModel::identityChanged, this, &CTolmexView::showIdentity);
    connect(&shownDevice_, &SelectedDeviceModel::identityChanged, this,
            [this](const DeviceIdentity& read) {
                if (read.upperLimit) {
                    trend_->showLimits(read.lowerLimit.value_or(0), *read.upperLimit);
                }
            });
    connect(&shownDevice_, &SelectedDeviceModel::identityCleared, this,
            &CTolmexView::clearIdentity);
    connect(&shownDevice_, &SelectedDeviceModel::linkStateChanged, statusBar_,
            &CMyStatusBar::setLinkState);
}

void CTolmexView::showIdentity(const DeviceIdentity& read) {
    if (read.model) {
        const uint16_t model = *read.model;
        // Once enabled, the calibrations stay available for every later device.
        if (model != kModelFailure && hasCalibrations(model)) {
            calibrationsOffered_ = true;
            enableCalibrations();
        }
        modelLabel_->setText(numberOrBad(model, model == kModelFailure));
    }
    if (read.serialNumber) {
        serialLabel_->setText(
            numberOrBad(*read.serialNumber, *read.serialNumber == kSerialFailure));
    }
    if (read.lowerLimit) {
        const QString text = numberOrBad(*read.lowerLimit, *read.lowerLimit == kLimitFailure);
        lowerLimitLabel_->setText(text);
        barBottomLabel_->setText(text);
    }
    if (read.upperLimit) {
        const QString text = numberOrBad(*read.upperLimit, *read.upperLimit == kLimitFailure);
        upperLimitLabel_->setText(text);
        barTopLabel_->setText(text);
    }
}

void CTolmexView::clearIdentity() {
    for (QLabel* label : {modelLabel_, serialLabel_, upperLimitLabel_, lowerLimitLabel_,
                          barBottomLabel_, barTopLabel_}) {
        label->clear();
    }
}

void CTolmexView::showNotice(const QString& text) {
    statusBar_->showNotice(text);
}

void CTolmexView::showSearchRunning(bool running) {
    searchButton_->setText(running ? "Остановить" : "Поиск");
    searchProgress_->setValue(0);
    searchProgress_->setVisible(running);
}

void CTolmexView::showSearchProgress(int address) {
    searchProgress_->setValue(address);
}

void CTolmexView::showLineRate(uint32_t baudRate) {
    statusBar_->SetPaneText(CMyStatusBar::BaudPane, QStringLiteral("  baud: %1  ").arg(baudRate));
}

void CTolmexView::addDevicesFromCommandLine(const QStringList& addresses) {
    const int first = addDeviceLines(session_, addresses);
    if (first >= 0) {
        connectionList_->setCurrentIndex(
            session_.deviceList().index(first, DeviceList::LineColumn));
    }
}
