/*
 * Brings the state of the port, the selected device and the search to the form's widgets.
 * followModel() ties the model's signals to the form's fields, labels, level bar and chart; the
 * other methods are direct calls. The calibration buttons hang on two flags set in different
 * places, calibrationsOffered_ and portUsable_, which enableCalibrations() joins. Selection
 * changes made by the program are bracketed by quietSelection_, and the wait cursor is counted in
 * busyCount_.
 */
#include "window/FormViews.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>

#include "devices/SelectedDeviceModel.h"
#include "session/Session.h"
#include "window/CLevel.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexView.h"
#include "window/FormWidgets.h"
#include "window/TrendPanel.h"

namespace {

// The caller decides what failed, since model, serial number and limits each have a failure value
// of their own.
QString numberOrBad(uint16_t value, bool failed) {
    return failed ? QStringLiteral("Bad") : QString::number(value);
}

}  // namespace

FormViews::FormViews(CTolmexView& form, FormWidgets& widgets, TrendPanel& trend, Session& session,
                     SelectedDeviceModel& model)
    : form_(form), w_(widgets), trend_(trend), session_(session), model_(model) {
    // The connected lambdas hold `this`, so the object must stay where it is for as long as the
    // model can signal.
    followModel();
}

void FormViews::showPortOpen(const QString& portName, uint32_t baudRate, int byteSize, int parity,
                             int stopBits) {
    w_.searchButton->setEnabled(true);
    w_.addButton->setEnabled(true);
    w_.deleteButton->setEnabled(true);
    portUsable_ = true;
    // Reads portUsable_, so it must follow the assignment.
    enableCalibrations();
    w_.statusBar->ShowLineSettings(portName, baudRate, byteSize, parity, stopBits);
}

void FormViews::showNoPortState() {
    w_.searchButton->setEnabled(false);
    w_.addButton->setEnabled(false);
    w_.deleteButton->setEnabled(false);
    portUsable_ = false;
    enableCalibrations();
    w_.statusBar->ClearLineSettings();
}

// Both conditions are needed: an open port enables nothing until a model with calibrations has
// been read, and such a model enables nothing while the port is gone.
void FormViews::enableCalibrations() {
    const bool enabled = calibrationsOffered_ && portUsable_;
    w_.zeroButton->setEnabled(enabled);
    w_.rangeButton->setEnabled(enabled);
    w_.factoryButton->setEnabled(enabled);
}

// A loss disables the controls here; `false` only tells the model, and showPortOpen() is what
// enables them again.
void FormViews::showPortLost(bool lost) {
    if (lost) {
        showNoPortState();
    }
    model_.setPortLost(lost);
}

void FormViews::clearDeviceLines() {
    // Deselects first, so that no line is current when the rows go.
    clearSelectionQuietly();
    session_.deviceList().clear();
}

// Gives -1 when nothing is selected, and the first index's row otherwise.
int FormViews::selectedLine() const {
    const QModelIndexList selected = w_.connectionList->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void FormViews::clearSelectionQuietly() {
    // Taking the current line away would make a neighbour current, which is
    // no choice of the user's.
    quietSelection_ = true;
    // Selection and current line are separate in Qt: clearing the one leaves the other, so both
    // are taken away.
    w_.connectionList->clearSelection();
    w_.connectionList->setCurrentIndex(QModelIndex());
    quietSelection_ = false;
}

void FormViews::selectLineQuietly(int row) {
    quietSelection_ = true;
    // Making the line current also selects it as the view's selection mode allows, hence the flag
    // around it.
    w_.connectionList->setCurrentIndex(session_.deviceList().index(row, DeviceList::LineColumn));
    quietSelection_ = false;
}

// Calls nest, each `true` adding one override cursor: after two of them and one `false` the wait
// cursor stays. A `false` without a matching `true` is ignored, so it cannot take off a cursor set
// elsewhere.
void FormViews::showBusy(bool busy) {
    if (busy) {
        ++busyCount_;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busyCount_ > 0) {
        --busyCount_;
        QApplication::restoreOverrideCursor();
    }
}

// Undoes whatever is still open: with a count of 3 the cursor is restored three times.
void FormViews::endBusy() {
    while (busyCount_ > 0) {
        showBusy(false);
    }
}

// The order holds because Qt calls directly connected slots in the order they were connected.
// Moving a connect() call here changes what the later handlers see.
void FormViews::followModel() {
    // A tick moves, in this order: the form's fields, the chart's time
    // labels, the level bar, the chart, and the edits.
    QObject::connect(&model_, &SelectedDeviceModel::ticked, &form_,
                     [this](const TickValues& values, int64_t sampleUtc) {
                         // Without an answer the edits keep the last values,
                         // stale, and the bar keeps its level.
                         if (values.answered) {
                             form_.pressure = values.pressure;
                             form_.temperature = values.temperature;
                             form_.valuesUtc = sampleUtc;
                             // Staleness needs an earlier answer: before the first one valuesUtc
                             // is empty and the flag stays as it is.
                             form_.valuesStale = false;
                         } else if (form_.valuesUtc) {
                             form_.valuesStale = true;
                         }
                     });
    QObject::connect(&model_, &SelectedDeviceModel::ticked, &form_,
                     [this](const TickValues&, int64_t sampleUtc) { trend_.relabel(sampleUtc); });
    // Uses the pressure the first handler has just stored, so it must be connected after it.
    // Without an answer the field is unchanged, and so is the level for the same limits.
    QObject::connect(&model_, &SelectedDeviceModel::ticked, w_.levelBar, [this] {
        w_.levelBar->setLevel(
            CLevel::levelValue(form_.pressure, model_.upperLimit(), model_.lowerLimit()));
    });
    QObject::connect(&model_, &SelectedDeviceModel::ticked, &form_, [this] {
        trend_.advance();
        form_.updateData(false);
    });
    // Resetting valuesUtc marks that there is no reading, so the zeros are not turned stale by a
    // later tick without an answer.
    QObject::connect(&model_, &SelectedDeviceModel::valuesCleared, &form_, [this] {
        form_.pressure = 0.0f;
        form_.temperature = 0.0f;
        form_.valuesUtc.reset();
        form_.valuesStale = false;
        form_.updateData(false);
    });
    QObject::connect(&model_, &SelectedDeviceModel::identityChanged, &form_,
                     [this](const DeviceIdentity& read) { showIdentity(read); });
    QObject::connect(&model_, &SelectedDeviceModel::identityChanged, &form_,
                     [this](const DeviceIdentity& read) {
                         // The chart's limits change only when an upper limit was read; a lower
                         // one not read counts as 0, so an upper limit of 600 alone gives 0 to
                         // 600.
                         if (read.upperLimit) {
                             trend_.showLimits(read.lowerLimit.value_or(0), *read.upperLimit);
                         }
                     });
    QObject::connect(&model_, &SelectedDeviceModel::identityCleared, &form_,
                     [this] { clearIdentity(); });
    QObject::connect(
        &model_, &SelectedDeviceModel::linkStateChanged, w_.statusBar,
        [this](const LinkState& state) { w_.statusBar->setLinkState(linkStateText(state)); });
}

// Shows only the fields this reading holds; a label whose field is absent keeps its text, so an
// identity may arrive in pieces.
void FormViews::showIdentity(const DeviceIdentity& read) {
    if (read.model) {
        const uint16_t model = *read.model;
        // Once enabled, the calibrations stay available for every later device.
        if (model != kModelFailure && hasCalibrations(model)) {
            calibrationsOffered_ = true;
            enableCalibrations();
        }
        w_.modelLabel->setText(numberOrBad(model, model == kModelFailure));
    }
    if (read.serialNumber) {
        w_.serialLabel->setText(
            numberOrBad(*read.serialNumber, *read.serialNumber == kSerialFailure));
    }
    if (read.lowerLimit) {
        // Each limit appears twice, in its own label and at an end of the level bar, and the
        // shared text keeps the two alike.
        const QString text = numberOrBad(*read.lowerLimit, *read.lowerLimit == kLimitFailure);
        w_.lowerLimitLabel->setText(text);
        w_.barBottomLabel->setText(text);
    }
    if (read.upperLimit) {
        const QString text = numberOrBad(*read.upperLimit, *read.upperLimit == kLimitFailure);
        w_.upperLimitLabel->setText(text);
        w_.barTopLabel->setText(text);
    }
}

// Touches the labels only; calibrationsOffered_ stays set.
void FormViews::clearIdentity() {
    for (QLabel* label : {w_.modelLabel, w_.serialLabel, w_.upperLimitLabel, w_.lowerLimitLabel,
                          w_.barBottomLabel, w_.barTopLabel}) {
        label->clear();
    }
}

void FormViews::showNotice(const QString& text) {
    w_.statusBar->showNotice(text);
}

void FormViews::showSearchRunning(bool running) {
    w_.searchButton->setText(running ? "Остановить" : "Поиск");
    // Set back before the bar is shown, so a new search does not start with the last one's
    // progress.
    w_.searchProgress->setValue(0);
    w_.searchProgress->setVisible(running);
}

void FormViews::showSearchProgress(int address) {
    // The address itself is the bar's value, so the bar's range has to be counted in addresses.
    w_.searchProgress->setValue(address);
}

// Rewrites the baud pane alone; the other line settings stay as they were shown.
void FormViews::showLineRate(uint32_t baudRate) {
    w_.statusBar->SetPaneText(CMyStatusBar::BaudPane, QStringLiteral("  baud: %1  ").arg(baudRate));
}
