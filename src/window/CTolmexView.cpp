/*
 * Joins the main form's controls to the subsystems behind it and keeps the shown values in step
 * with their edits. Buttons, menu commands and list selections arrive at handlers, which mostly
 * hand the work to the session, the trend panel or a member of parts_. Values pass through
 * updateData, in one direction from fields to edits and in the other back again. The session and
 * its device list live in parts_, so windows showing that list must not outlive it. shutDown ends
 * the work behind the form before the widgets go.
 */
#include "window/CTolmexView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "devices/DeviceConfiguration.h"
#include "devices/DeviceListCommands.h"
#include "devices/DeviceReport.h"
#include "devices/NetworkSearch.h"
#include "devices/PointChecks.h"
#include "devices/SelectedDevice.h"
#include "devices/StoredPort.h"
#include "dialogs/Prompts.h"
#include "keeping/ExportPipeline.h"
#include "keeping/HistoryRecorder.h"
#include "recording/DeviceJournals.h"
#include "recording/LocalTime.h"
#include "window/AllDevicesWindow.h"
#include "window/CLevel.h"
#include "window/CMyStatusBar.h"
#include "window/EventListWindow.h"
#include "window/Graphic.h"
#include "window/TrafficWindow.h"
#include "window/TrendPanel.h"
#ifdef VORN_MQTT
#include "dialogs/PublishingDialog.h"
#include "keeping/SamplePublishing.h"
#include "settings/PublishingSettings.h"
#endif

CTolmexView::CTolmexView(QMainWindow* frame) : QWidget(frame), frame_(frame) {
    setFixedSize(kFormWidth, kFormHeight);
    // The order matters: buildForm fills w_, the trend panel is built on w_, and the subsystems
    // take both together with the chart's history.
    buildForm(w_, this, frame_);
    trend_ = std::make_unique<TrendPanel>(w_.trend);
    parts_ = std::make_unique<FormSubsystems>(*this, w_, *trend_, w_.chart->history());
#ifdef VORN_MQTT
    // Its pane follows it from the start: applied once the form holds it.
    parts_->publishing->apply(storedPublishing());
#endif
    // The model is set before connectHandlers because the view gets its selection model from
    // setModel; a connection made earlier would not follow this list.
    w_.connectionList->setModel(&session().deviceList());
    w_.connectionList->setModelColumn(DeviceList::LineColumn);
    connectHandlers();
    // The default source for exporting all devices, which setDevicesToExport can replace. The
    // device list is read when the command runs, not now.
    devicesToExport_ = [this] { return parts_->recorder->recordingsOf(session().deviceList()); };
    connect(&valueAges_, &QTimer::timeout, this, [this] {
        // Fresh values do not change with time, so only stale ones, whose text contains their age,
        // are redrawn each second.
        if (valuesStale) {
            showValues();
        }
    });
    valueAges_.start(1000);
}

CTolmexView::~CTolmexView() {
    shutDown();
}

void CTolmexView::shutDown() {
    if (shutDown_) {
        return;
    }
    // Set before the work starts, so a second call, from the destructor or from within the
    // shutdown itself, returns at once.
    shutDown_ = true;
    parts_->shutDown();
    traffic_.reset();
    // This window refers to the session's device list, so it goes while parts_ still holds that
    // list.
    allDevices_.reset();
    parts_->views.endBusy();
}

MeasurementHistory& CTolmexView::history() {
    return w_.chart->history();
}

QWidget* CTolmexView::control(int id) const {
    const auto found = w_.controls.find(id);
    // Looked up with find because operator[] would add an empty entry for an unknown identifier.
    return found == w_.controls.end() ? nullptr : found->second;
}

QAction* CTolmexView::command(int id) const {
    const auto found = w_.commands.find(id);
    return found == w_.commands.end() ? nullptr : found->second;
}

void CTolmexView::connectHandlers() {
    // Pairs each menu identifier with its handler. Each identifier listed here must have an action
    // in w_.commands, since command() gives null for others and a null sender cannot be connected.
    const std::pair<int, void (CTolmexView::*)()> commands[] = {
        {32776, &CTolmexView::OnPortOpen},
        {32778, &CTolmexView::OnPortClose},
        {32792, &CTolmexView::OnTraffic},
#ifdef VORN_MQTT
        {32796, &CTolmexView::OnPublishing},
#endif
        {32779, &CTolmexView::OnDataSave},
        {32795, &CTolmexView::OnDataSaveAll},
        {32784, &CTolmexView::OnClearHistory},
        {32782, &CTolmexView::OnChangeAddress},
        {32783, &CTolmexView::OnChangeBaudRate},
        {32798, &CTolmexView::OnPointCheck},
        {32790, &CTolmexView::OnQuickSearch},
        {32791, &CTolmexView::OnQuickSearchAllRates},
        {32793, &CTolmexView::OnQuickSearchAllRatesSlow},
        {32794, &CTolmexView::OnAllDevices},
        {32797, &CTolmexView::OnEventList},
        {32805, &CTolmexView::OnDeviceReport},
    };
    for (const auto& [id, handler] : commands) {
        connect(command(id), &QAction::triggered, this, handler);
    }
    connect(w_.searchButton, &QPushButton::clicked, this, &CTolmexView::OnSearch);
    connect(w_.deleteButton, &QPushButton::clicked, this, &CTolmexView::OnDeleteDevice);
    connect(w_.addButton, &QPushButton::clicked, this, &CTolmexView::OnAddDevice);
    connect(w_.zeroButton, &QPushButton::clicked, this, &CTolmexView::OnZeroCalibration);
    connect(w_.rangeButton, &QPushButton::clicked, this, &CTolmexView::OnRangeCalibration);
    connect(w_.factoryButton, &QPushButton::clicked, this, &CTolmexView::OnFactoryCalibration);
    connect(w_.trendButton, &QPushButton::clicked, this, &CTolmexView::OnTrendToggle);
    connect(w_.backButton, &QPushButton::clicked, this, &CTolmexView::OnBack);
    connect(w_.forwardButton, &QPushButton::clicked, this, &CTolmexView::OnForward);
    // `clicked` rather than `toggled`: setting the box from code with setChecked does not run the
    // handler.
    connect(w_.lightPenBox, &QCheckBox::clicked, this, &CTolmexView::OnLightPen);
    connect(w_.scaleTopEdit, &QLineEdit::textChanged, this, &CTolmexView::OnScaleTopChanged);
    connect(w_.scaleBottomEdit, &QLineEdit::textChanged, this, &CTolmexView::OnScaleBottomChanged);
    connect(w_.timeScaleEdit, &QLineEdit::textChanged, this, &CTolmexView::OnTimeScaleChanged);
    // A selection is the list's selection change, by mouse or keyboard;
    // focus moving into the list makes a line current without selecting it.
    connect(
        w_.connectionList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection& selected) {
            // Three cases start nothing: a selection made while the views select quietly, a change
            // that only deselects, and a change after which no line is selected.
            if (!views().selectingQuietly() && !selected.isEmpty() && views().selectedLine() >= 0) {
                OnConnectionSelect();
            }
        });
}

// Gives the exact text an edit should hold now: empty before the first answer, the value with its
// age when stale, otherwise the plain value. showValues writes this text and updateData compares
// against it, so both must go on using this one method.
QString CTolmexView::valueText(float value) const {
    if (!valuesUtc) {
        return {};
    }
    if (valuesStale) {
        return DeviceList::staleValueText(value, utcNow() - *valuesUtc);
    }
    return DeviceList::valueText(value);
}

void CTolmexView::showValues() {
    for (auto [edit, value] :
         {std::pair{w_.pressureEdit, pressure}, {w_.temperatureEdit, temperature}}) {
        // An edit whose text would not change is left alone: no notification,
        // and the cursor of someone typing in it stays where it is.
        const QString text = valueText(value);
        if (edit->text() != text) {
            edit->setText(text);
            // A stale value's age runs past the edit: the value shows.
            edit->setCursorPosition(0);
        }
        // Fresh values take the form's own text colour rather than a fixed one. The palette is
        // replaced only when the colour differs, so repeated calls cost little.
        const QColor colour = valuesStale ? QColor(Qt::gray) : palette().color(QPalette::Text);
        if (edit->palette().color(QPalette::Text) != colour) {
            QPalette colours = edit->palette();
            colours.setColor(QPalette::Text, colour);
            edit->setPalette(colours);
        }
    }
}

bool CTolmexView::updateData(bool saveAndValidate) {
    if (!saveAndValidate) {
        // The values are shown before the time scale is set. Setting that edit fires textChanged,
        // and OnTimeScaleChanged then reads all three edits back; pressure and temperature must
        // already match their fields by then.
        showValues();
        if (w_.timeScaleEdit->text() != QString::number(timeScaleValue)) {
            w_.timeScaleEdit->setText(QString::number(timeScaleValue));
        }
        return true;
    }
    auto readFloat = [this](QLineEdit* edit, float& field) {
        // Nothing shown, or a stale value as shown, is no number typed.
        if (edit->text() == valueText(field)) {
            return true;
        }
        bool ok = false;
        const double value = edit->text().trimmed().toDouble(&ok);
        if (!ok) {
            prompts().message("Enter a number.", "Датчик Ворн", PromptIcon::Warning);
            edit->setFocus();
            return false;
        }
        field = static_cast<float>(value);
        return true;
    };
    // Read in order, stopping at the first refusal: a bad pressure leaves all three fields alone,
    // while a bad temperature comes after the pressure has been stored.
    if (!readFloat(w_.pressureEdit, pressure) || !readFloat(w_.temperatureEdit, temperature)) {
        return false;
    }
    bool ok = false;
    // Only whole numbers pass: "300" and " 300 " give 300, while "2.5" or an empty edit is refused
    // and the old scale stays.
    const int scale = w_.timeScaleEdit->text().trimmed().toInt(&ok);
    if (!ok) {
        prompts().message("Enter an integer.", "Датчик Ворн", PromptIcon::Warning);
        w_.timeScaleEdit->setFocus();
        return false;
    }
    timeScaleValue = scale;
    return true;
}

// The trend button stays disabled until OnConnectionSelect, so there is a chosen device before the
// user can open the panel. The port is opened last, when the fields, the frame size and the trend
// are already set up.
void CTolmexView::OnInitialUpdate() {
    updateData(false);
    fitFrameToForm();
    w_.trendButton->setEnabled(false);
    trend_->historyReplaced();
    OpenStoredPort(session(), views());
}

void CTolmexView::fitFrameToForm() {
    // The frame's client area is exactly the form between the menu bar and
    // the status bar; the user cannot resize it.
    const int height =
        w_.formMenu->sizeHint().height() + this->height() + w_.statusBar->sizeHint().height();
    frame_->setFixedSize(this->width(), height);
}

// trendHidden_ still holds the state before the click until the last line, so each choice above it
// reads "was hidden". The form and the frame change by the same width, and two toggles restore
// both exactly.
void CTolmexView::OnTrendToggle() {
    const int widthChange = trendHidden_ ? kTrendPanelWidth : -kTrendPanelWidth;
    setFixedWidth(width() + widthChange);
    frame_->setFixedSize(frame_->width() + widthChange, frame_->height());
    w_.trendButton->setGeometry(
        trendHidden_ ? FormWidgets::kTrendButtonLeftShown : FormWidgets::kTrendButtonLeftHidden, 0,
        10, 348);
    w_.trendButton->setText(trendHidden_ ? "<" : ">");
    // Keeps the button above its sibling widgets, so it stays visible and clickable in either
    // position.
    w_.trendButton->raise();
    trendHidden_ = !trendHidden_;
}

void CTolmexView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The scale along the level bar's right edge, with the default pen.
    QPainter painter(this);
    // Drawn by the form itself, so child widgets lie over the scale wherever they overlap it.
    CLevel::drawLevelScale(painter);
}

void CTolmexView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The point is in the form's coordinates, and only presses that reach the form arrive
        // here; a child widget that accepts the press keeps it.
        trend_->click(event->position().toPoint());
    }
    QWidget::mousePressEvent(event);
}

void CTolmexView::addDevicesFromCommandLine(const QStringList& addresses) {
    const int first = addDeviceLines(session(), addresses);
    // A negative row means there is no line to select. Otherwise making the line current selects
    // it, and the selection handler starts polling as it does for a click.
    if (first >= 0) {
        w_.connectionList->setCurrentIndex(
            session().deviceList().index(first, DeviceList::LineColumn));
    }
}

void CTolmexView::OnPortOpen() {
    parts_->openPort();
}

void CTolmexView::OnPortClose() {
    parts_->closePort();
}

void CTolmexView::OnSearch() {
    parts_->search->toggle();
}

void CTolmexView::OnQuickSearch() {
    parts_->search->toggle(SearchKind::Quick);
}

void CTolmexView::OnQuickSearchAllRates() {
    parts_->search->toggle(SearchKind::QuickAllRates);
}

void CTolmexView::OnQuickSearchAllRatesSlow() {
    parts_->search->toggle(SearchKind::QuickAllRatesSlow);
}

void CTolmexView::OnAllDevices() {
    // Made at the first use and kept, so later calls only bring the same window back to the front.
    if (!allDevices_) {
        allDevices_ = std::make_unique<AllDevicesWindow>(session().deviceList());
        // A device chosen there is selected in the main list, so it takes the same path to polling
        // as a choice made on the form.
        connect(allDevices_.get(), &AllDevicesWindow::deviceChosen, this, [this](int row) {
            w_.connectionList->setCurrentIndex(
                session().deviceList().index(row, DeviceList::LineColumn));
        });
    }
    allDevices_->show();
    allDevices_->raise();
}

// The trail of the device selected now, beside its journal.
void CTolmexView::OnEventList() {
    if (!eventList_) {
        eventList_ =
            std::make_unique<EventListWindow>([this]() -> std::optional<EventListWindow::Place> {
                // The place is worked out when the window asks, not when it is made, so it follows
                // the current selection. Without a selected line, a key or open journals there is
                // no place to give; the tests come before both are dereferenced.
                const std::optional<std::string> key = recorder().shownKey();
                if (views().selectedLine() < 0 || !key || !recorder().journals()) {
                    return std::nullopt;
                }
                return EventListWindow::Place{recorder().journals()->folder(), *key};
            });
    }
    eventList_->show();
    eventList_->raise();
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
    // A cancelled dialog leaves the running publishing as it is.
    if (dialog.exec() == QDialog::Accepted) {
        parts_->publishing->apply(dialog.chosen);
    }
}

void CTolmexView::showPublishing() {
    using Pane = CMyStatusBar::Publishing;
    // Enabled publishing has two states here: a connected broker link counts as delivered, and any
    // other link state as no connection. Backlog and status text are passed on in all cases.
    Pane state = Pane::Off;
    if (parts_->publishing->enabled()) {
        state = parts_->publishing->link() == BrokerLink::Connected ? Pane::Delivered
                                                                    : Pane::NoConnection;
    }
    w_.statusBar->setPublishing(state, parts_->publishing->backlog(),
                                parts_->publishing->statusText());
}
#endif

void CTolmexView::OnConnectionSelect() {
    w_.trendButton->setEnabled(true);
    // The device chosen is polled; a search under way ends after its address.
    session().stopSearch();
    parts_->selected->start();
}

void CTolmexView::OnAddDevice() {
    addDeviceCommand(session(), this);
}

void CTolmexView::OnDeleteDevice() {
    // The search and the polling are stopped only when the command reports a deletion; otherwise
    // both go on.
    if (deleteDeviceCommand(session(), views())) {
        session().stopSearch();
        parts_->selected->stop();
    }
}

void CTolmexView::OnZeroCalibration() {
    parts_->configuration->calibrate(CalibrationKind::Zero);
}

void CTolmexView::OnRangeCalibration() {
    parts_->configuration->calibrate(CalibrationKind::Range);
}

void CTolmexView::OnFactoryCalibration() {
    parts_->configuration->calibrate(CalibrationKind::Factory);
}

void CTolmexView::OnChangeAddress() {
    parts_->configuration->changeAddress(this);
}

void CTolmexView::OnChangeBaudRate() {
    parts_->configuration->changeBaudRate(this);
}

void CTolmexView::OnDeviceReport() {
    parts_->report->open(this);
}

void CTolmexView::OnPointCheck() {
    parts_->checks->open(this);
}

void CTolmexView::OnBack() {
    // Positive steps go back and negative ones forward, so OnForward passes -1.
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

// textChanged fires at each keystroke, so typing 300 into an empty edit sets the scale to 3, then
// 30, then 300. The exchange reads pressure and temperature first, and a refusal there also leaves
// the scale unread.
void CTolmexView::OnTimeScaleChanged() {
    // A refused text leaves the time scale as it was, and the chart follows it.
    updateData(true);
    trend_->setTimeScale(timeScaleValue);
}

bool CTolmexView::configuring() const {
    return parts_->configuration->busy();
}

void CTolmexView::OnDataSave() {
    ExportEnvironment environment;
    // Counted before the command is called, so exporting() includes this export even if `finished`
    // runs inside the call. The callback must run once for each export, and only while the form
    // exists, because it changes the form's counter.
    ++exports_;
    environment.finished = [this] { --exports_; };
    dataSaveCommand(session().portOpen(), session().current().has_value(), history(),
                    session().workers(), window(), environment);
}

void CTolmexView::OnDataSaveAll() {
    ExportEnvironment environment;
    ++exports_;
    environment.finished = [this] { --exports_; };
    // An unset source is replaced by an empty list, since calling an empty std::function throws.
    // The list is gathered anew for each run.
    exportAllDevices(devicesToExport_ ? devicesToExport_() : std::vector<DeviceToExport>{},
                     session().workers(), window(), environment);
}

void CTolmexView::OnClearHistory() {
    // The trend is told only when the recorder has cleared the history; a refused question leaves
    // the chart as it is.
    if (parts_->recorder->clearAfterAsking()) {
        trend_->historyReplaced();
    }
}
