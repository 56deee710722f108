#include "window/CTolmexView.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

#include "keeping/HistoryRecorder.h"
#include "window/CLevel.h"
#include "window/Graphic.h"
#ifdef VORN_MQTT
#include "keeping/SamplePublishing.h"
#endif
#include "devices/DeviceConfiguration.h"
#include "devices/NetworkSearch.h"
#include "devices/PortRecovery.h"
#include "devices/SelectedDevice.h"
#include "devices/SelectedDeviceTicks.h"
#include "devices/StoredPort.h"
#include "dialogs/DialogUnits.h"
#include "dialogs/Prompts.h"
#include "recording/LocalTime.h"
#include "settings/PublishingSettings.h"
#include "window/AllDevicesWindow.h"
#include "window/CMyStatusBar.h"
#include "window/TrafficWindow.h"
#include "window/TrendPanel.h"

namespace {

constexpr int kTrendButtonLeftHidden = 422;
constexpr int kTrendButtonLeftShown = kTrendButtonLeftHidden + CTolmexView::kTrendPanelWidth;

// A left-aligned static text, drawn from its top-left corner.
QLabel* makeStatic(QWidget* parent, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(place);
    return label;
}

// The images of the chart's paging buttons: a black triangle on white,
// 49 x 49, centred on the button (which shows its middle).
QIcon triangleIcon(bool pointsLeft) {
    QPixmap pixmap(49, 49);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const QPolygonF triangle =
        pointsLeft ? QPolygonF({QPointF(18, 24.5), QPointF(31, 17), QPointF(31, 32)})
                   : QPolygonF({QPointF(31, 24.5), QPointF(18, 17), QPointF(18, 32)});
    painter.drawPolygon(triangle);
    return QIcon(pixmap);
}

QLineEdit* makeEdit(QWidget* parent, const QRect& place, bool bordered) {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(bordered);
    edit->setGeometry(place);
    return edit;
}

QPushButton* makeButton(QWidget* parent, const QString& text, const QRect& place, bool enabled) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(place);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

CTolmexView::CTolmexView(QMainWindow* frame) : QWidget(frame), frame_(frame) {
    setFixedSize(kFormWidth, kFormHeight);
    // The template's controls first: group boxes sit beneath the controls
    // they frame.
    createTemplateControls();
    createFormControls();
    createMenu();
    recorder_ = std::make_unique<HistoryRecorder>(chart_->history(), *this);
    // A selected device's recording replaces the chart's once read back.
    connect(recorder_.get(), &HistoryRecorder::historyReplaced, this,
            [this] { trend_->historyReplaced(); });
    // A device taken off the list lets go of its journal's key.
    connect(&session_.deviceList(), &DeviceList::polledChanged, recorder_.get(),
            [this] { recorder_->listed(session_.deviceList().polledDevices()); });
#ifdef VORN_MQTT
    publishing_ = std::make_unique<SamplePublishing>(*recorder_);
    connect(publishing_.get(), &SamplePublishing::changed, this, &CTolmexView::showPublishing);
    publishing_->apply(storedPublishing());
#endif
    observeShownDevice();
    cycle_ = std::make_unique<SelectedDeviceTicks>(session_, shownDevice_, chart_->history(),
                                                   recorder_.get());
    recovery_ = std::make_unique<PortRecovery>(session_, *this);
    selected_ = std::make_unique<SelectedDevice>(session_, *this, shownDevice_, chart_->history(),
                                                 *cycle_, *recovery_, recorder_.get());
    search_ = std::make_unique<NetworkSearch>(session_, *this, shownDevice_, *selected_);
    configuration_ = std::make_unique<DeviceConfiguration>(session_, *this, *selected_);
    connectHandlers();
    devicesToExport_ = [this] { return recorder_->recordingsOf(session_.deviceList()); };
    connect(&valueAges_, &QTimer::timeout, this, [this] {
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
    shutDown_ = true;
    // A port found again now would outlive the form.
    recovery_->stop();
    // A worker must not outlive the form it reports to: tell it to end, make
    // the port refuse further I/O, and wait until every worker has ended.
    // None of them waits for this thread any more once the workers close.
    session_.releasePort();
    session_.line().owner().stop();
    session_.workers().endAll();
    traffic_.reset();
    allDevices_.reset();
    while (busyCount_ > 0) {
        showBusy(false);
    }
}

MeasurementHistory& CTolmexView::history() {
    return chart_->history();
}

void CTolmexView::setId(QWidget* widget, int id) {
    widget->setObjectName(QStringLiteral("c%1").arg(id));
    controls_[id] = widget;
}

QWidget* CTolmexView::control(int id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

QAction* CTolmexView::command(int id) const {
    const auto found = commands_.find(id);
    return found == commands_.end() ? nullptr : found->second;
}

void CTolmexView::createTemplateControls() {
    auto group = [this](const QString& title, int x, int y, int w, int h) {
        auto* box = new QGroupBox(title, this);
        box->setGeometry(fromDialogUnits(x, y, w, h));
    };
    group("Связь", 7, 9, 74, 189);
    group("Датчик", 87, 9, 125, 124);
    group("Калибровка", 88, 146, 124, 53);

    connectionList_ = new QListView(this);
    connectionList_->setGeometry(fromDialogUnits(11, 21, 65, 97));
    connectionList_->setSelectionMode(QAbstractItemView::SingleSelection);
    connectionList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connectionList_->setModel(&session_.deviceList());
    connectionList_->setModelColumn(DeviceList::LineColumn);
    setId(connectionList_, 1000);

    deleteButton_ = makeButton(this, "Удалить", fromDialogUnits(22, 173, 46, 14), false);
    setId(deleteButton_, 1001);
    addButton_ = makeButton(this, "Добавить", fromDialogUnits(22, 152, 46, 16), false);
    setId(addButton_, 1002);
    searchButton_ = makeButton(this, "Поиск", fromDialogUnits(22, 132, 46, 14), false);
    setId(searchButton_, 1003);
    zeroButton_ = makeButton(this, "Нуля", fromDialogUnits(98, 158, 48, 15), false);
    setId(zeroButton_, 1004);
    rangeButton_ = makeButton(this, "Диапазона", fromDialogUnits(154, 158, 43, 15), false);
    setId(rangeButton_, 1005);
    factoryButton_ =
        makeButton(this, "Заводская калибровка", fromDialogUnits(98, 176, 99, 14), false);
    setId(factoryButton_, 1006);

    makeStatic(this, "Модель:", fromDialogUnits(123, 24, 30, 8));
    makeStatic(this, "Серийный номер:", fromDialogUnits(93, 40, 60, 8));
    makeStatic(this, "Нижний уровень:", fromDialogUnits(93, 57, 60, 8));
    makeStatic(this, "Верхний уровень:", fromDialogUnits(92, 74, 62, 8));
    makeStatic(this, "Давление (кПа):", fromDialogUnits(97, 91, 57, 8));
    makeStatic(this, "Температура ('С):", fromDialogUnits(93, 108, 61, 8));

    pressureEdit_ = makeEdit(this, fromDialogUnits(158, 89, 47, 13), true);
    setId(pressureEdit_, 1008);
    temperatureEdit_ = makeEdit(this, fromDialogUnits(158, 107, 48, 12), true);
    setId(temperatureEdit_, 1009);
}

void CTolmexView::createFormControls() {
    auto named = [](QLabel* label, const char* name) {
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    modelLabel_ = named(makeStatic(this, {}, {230, 38, 45, 15}), "modelLabel");
    serialLabel_ = named(makeStatic(this, {}, {230, 64, 45, 15}), "serialLabel");
    lowerLimitLabel_ = named(makeStatic(this, {}, {230, 92, 45, 15}), "lowerLimitLabel");
    upperLimitLabel_ = named(makeStatic(this, {}, {230, 118, 45, 15}), "upperLimitLabel");
    barBottomLabel_ = named(makeStatic(this, {}, {375, 290, 30, 20}), "barBottomLabel");
    barTopLabel_ = named(makeStatic(this, {}, {375, 15, 40, 20}), "barTopLabel");

    levelBar_ = new CLevel(this);
    levelBar_->barTop = 279;
    levelBar_->setGeometry(340, 20, 30, 280);
    setId(levelBar_, 32775);

    searchProgress_ = new QProgressBar(this);
    searchProgress_->setGeometry(21, 200, 91, 8);
    searchProgress_->setTextVisible(false);
    searchProgress_->setRange(0, 247);
    searchProgress_->setValue(0);
    searchProgress_->hide();
    setId(searchProgress_, 1017);

    statusBar_ = new CMyStatusBar(frame_);
    frame_->setStatusBar(statusBar_);
    setId(statusBar_, 59393);

    auto* trendGroup = new QGroupBox("Тренд", this);
    trendGroup->setAlignment(Qt::AlignLeft);
    trendGroup->setGeometry(430, 15, 390, 312);
    setId(trendGroup, 1040);
    chart_ = new Graphic(trendGroup);
    chart_->setGeometry(30, 18, 300, 219);
    setId(chart_, 32777);

    backButton_ = makeButton(this, {}, {490, 300, 40, 20}, false);
    backButton_->setIcon(triangleIcon(true));
    backButton_->setIconSize(QSize(49, 49));
    setId(backButton_, 1034);
    forwardButton_ = makeButton(this, {}, {550, 300, 40, 20}, false);
    forwardButton_->setIcon(triangleIcon(false));
    forwardButton_->setIconSize(QSize(49, 49));
    setId(forwardButton_, 1035);

    lightPenBox_ = new QCheckBox("Световое перо", this);
    lightPenBox_->setGeometry(480, 275, 120, 25);
    setId(lightPenBox_, 1036);

    // No validator: the scale accepts whatever is typed, letters too.
    timeScaleEdit_ = makeEdit(this, {650, 305, 60, 15}, false);
    setId(timeScaleEdit_, 1039);
    named(makeStatic(this, "Шкала времени:", {630, 279, 120, 16}), "timeScaleCaption");
    scaleTopEdit_ = makeEdit(this, {770, 32, 45, 15}, false);
    setId(scaleTopEdit_, 1037);
    scaleBottomEdit_ = makeEdit(this, {770, 237, 45, 15}, false);
    setId(scaleBottomEdit_, 1038);

    const std::array<QRect, 3> valuePlaces{QRect(770, 82, 45, 28), QRect(770, 137, 45, 30),
                                           QRect(770, 192, 45, 20)};
    TrendPanel::Widgets trend;
    for (size_t i = 0; i < trend.valueLabels.size(); ++i) {
        trend.valueLabels[i] = makeStatic(this, {}, valuePlaces[i]);
        trend.valueLabels[i]->setObjectName(QStringLiteral("valueLabels%1").arg(i));
    }
    const std::array<QRect, 5> timePlaces{QRect(433, 260, 55, 15), QRect(508, 260, 65, 15),
                                          QRect(583, 260, 55, 15), QRect(658, 260, 55, 15),
                                          QRect(733, 260, 65, 15)};
    for (size_t i = 0; i < trend.timeLabels.size(); ++i) {
        trend.timeLabels[i] = makeStatic(this, {}, timePlaces[i]);
        trend.timeLabels[i]->setObjectName(QStringLiteral("timeLabels%1").arg(i));
    }

    trendButton_ = makeButton(this, ">", {kTrendButtonLeftHidden, 0, 10, 348}, true);
    setId(trendButton_, 1007);
    trend.penReadout = named(makeStatic(this, {}, {450, 5, 40, 15}), "penReadout");

    trend.form = this;
    trend.chart = chart_;
    trend.backButton = backButton_;
    trend.forwardButton = forwardButton_;
    trend.lightPenBox = lightPenBox_;
    trend.scaleTopEdit = scaleTopEdit_;
    trend.scaleBottomEdit = scaleBottomEdit_;
    trend_ = std::make_unique<TrendPanel>(trend);
}

void CTolmexView::createMenu() {
    formMenu_ = frame_->menuBar();
    // The menu belongs in the window, also where the desktop offers a global one.
    formMenu_->setNativeMenuBar(false);
    formMenu_->clear();
    auto add = [this](QMenu* menu, const QString& text, int id, void (CTolmexView::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("c%1").arg(id));
        connect(action, &QAction::triggered, this, handler);
        commands_[id] = action;
    };
    QMenu* portMenu = formMenu_->addMenu("Порт");
    add(portMenu, "Открыть", 32776, &CTolmexView::OnPortOpen);
    add(portMenu, "Закрыть", 32778, &CTolmexView::OnPortClose);
    add(portMenu, "Обмен…", 32792, &CTolmexView::OnTraffic);
#ifdef VORN_MQTT
    add(portMenu, "Публикация MQTT…", 32796, &CTolmexView::OnPublishing);
#endif
    QMenu* dataMenu = formMenu_->addMenu("Данные");
    add(dataMenu, "Сохранить", 32779, &CTolmexView::OnDataSave);
    add(dataMenu, "Сохранить все датчики…", 32795, &CTolmexView::OnDataSaveAll);
    add(dataMenu, "Очистить историю", 32784, &CTolmexView::OnClearHistory);
    QMenu* deviceMenu = formMenu_->addMenu("Датчик");
    add(deviceMenu, "Изменить адрес", 32782, &CTolmexView::OnChangeAddress);
    add(deviceMenu, "Изменить скорость передачи", 32783, &CTolmexView::OnChangeBaudRate);
    add(deviceMenu, "Быстрый поиск", 32790, &CTolmexView::OnQuickSearch);
    add(deviceMenu, "Быстрый поиск на всех скоростях", 32791, &CTolmexView::OnQuickSearchAllRates);
    add(deviceMenu, "Быстрый поиск на всех скоростях, с медленными", 32793,
        &CTolmexView::OnQuickSearchAllRatesSlow);
    add(deviceMenu, "Все датчики", 32794, &CTolmexView::OnAllDevices);
}

void CTolmexView::connectHandlers() {
    connect(searchButton_, &QPushButton::clicked, this, &CTolmexView::OnSearch);
    connect(deleteButton_, &QPushButton::clicked, this, &CTolmexView::OnDeleteDevice);
    connect(addButton_, &QPushButton::clicked, this, &CTolmexView::OnAddDevice);
    connect(zeroButton_, &QPushButton::clicked, this, &CTolmexView::OnZeroCalibration);
    connect(rangeButton_, &QPushButton::clicked, this, &CTolmexView::OnRangeCalibration);
    connect(factoryButton_, &QPushButton::clicked, this, &CTolmexView::OnFactoryCalibration);
    connect(trendButton_, &QPushButton::clicked, this, &CTolmexView::OnTrendToggle);
    connect(backButton_, &QPushButton::clicked, this, &CTolmexView::OnBack);
    connect(forwardButton_, &QPushButton::clicked, this, &CTolmexView::OnForward);
    connect(lightPenBox_, &QCheckBox::clicked, this, &CTolmexView::OnLightPen);
    connect(scaleTopEdit_, &QLineEdit::textChanged, this, &CTolmexView::OnScaleTopChanged);
    connect(scaleBottomEdit_, &QLineEdit::textChanged, this, &CTolmexView::OnScaleBottomChanged);
    connect(timeScaleEdit_, &QLineEdit::textChanged, this, &CTolmexView::OnTimeScaleChanged);
    // A selection is the list's selection change, by mouse or keyboard;
    // focus moving into the list makes a line current without selecting it.
    connect(connectionList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (!quietSelection_ && !selected.isEmpty() && selectedLine() >= 0) {
                    OnConnectionSelect();
                }
            });
    connect(&session_.line(), &QueuedLine::polled, this, &CTolmexView::tellOfMissingEcho);
    connect(&session_.line(), &QueuedLine::taskDone, this, &CTolmexView::tellOfMissingEcho);
    // The port's connection list is kept as it changes, for the next start.
    connect(&session_.deviceList(), &DeviceList::polledChanged, this, [this] {
        if (session_.portOpen() && !closingPort_) {
            storeDeviceLines(QString::fromStdString(session_.port()->name()),
                             session_.deviceList());
        }
    });
}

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
         {std::pair{pressureEdit_, pressure}, {temperatureEdit_, temperature}}) {
        // An edit whose text would not change is left alone: no notification,
        // and the cursor of someone typing in it stays where it is.
        const QString text = valueText(value);
        if (edit->text() != text) {
            edit->setText(text);
            // A stale value's age runs past the edit: the value shows.
            edit->setCursorPosition(0);
        }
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
        showValues();
        if (timeScaleEdit_->text() != QString::number(timeScaleValue)) {
            timeScaleEdit_->setText(QString::number(timeScaleValue));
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
    if (!readFloat(pressureEdit_, pressure) || !readFloat(temperatureEdit_, temperature)) {
        return false;
    }
    bool ok = false;
    const int scale = timeScaleEdit_->text().trimmed().toInt(&ok);
    if (!ok) {
        prompts().message("Enter an integer.", "Датчик Ворн", PromptIcon::Warning);
        timeScaleEdit_->setFocus();
        return false;
    }
    timeScaleValue = scale;
    return true;
}

void CTolmexView::OnInitialUpdate() {
    updateData(false);
    fitFrameToForm();
    trendButton_->setEnabled(false);
    trend_->historyReplaced();
    OpenStoredPort(session_, *this);
}

void CTolmexView::fitFrameToForm() {
    // The frame's client area is exactly the form between the menu bar and
    // the status bar; the user cannot resize it.
    const int height =
        formMenu_->sizeHint().height() + this->height() + statusBar_->sizeHint().height();
    frame_->setFixedSize(this->width(), height);
}

void CTolmexView::OnTrendToggle() {
    const int widthChange = trendHidden_ ? kTrendPanelWidth : -kTrendPanelWidth;
    setFixedWidth(width() + widthChange);
    frame_->setFixedSize(frame_->width() + widthChange, frame_->height());
    trendButton_->setGeometry(trendHidden_ ? kTrendButtonLeftShown : kTrendButtonLeftHidden, 0, 10,
                              348);
    trendButton_->setText(trendHidden_ ? "<" : ">");
    trendButton_->raise();
    trendHidden_ = !trendHidden_;
}

void CTolmexView::tellOfMissingEcho() {
    // A line set to echo that does not: its exchanges are no longer read
    // twice, and the user should untick the box.
    const SerialPortPtr& port = session_.port();
    if (port && port->echoMissing() && echoToldFor_.lock() != port) {
        echoToldFor_ = port;
        statusBar_->showNotice("Адаптер не слышит своих запросов: эхо на линии не слышно");
    }
}

void CTolmexView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The scale along the level bar's right edge, with the default pen.
    QPainter painter(this);
    CLevel::drawLevelScale(painter);
}

void CTolmexView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        trend_->click(event->position().toPoint());
    }
    QWidget::mousePressEvent(event);
}
