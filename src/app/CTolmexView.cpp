/*
 * Builds the main form at fixed pixel positions, moves values between its members and edits, and
 * takes it down without leaving a worker writing to it. The constructor creates the widgets,
 * enters the numbered ones in a lookup map and connects signals last, so no handler connected
 * there meets a half-built form. OnInitialUpdate is a separate later step that fills the edits,
 * sizes the frame and opens the stored port. Closing goes through shutDown, which waits for the
 * worker lock while still serving the worker's calls into this thread.
 */
#include "app/CTolmexView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <chrono>

#include "app/DialogUnits.h"
#include "app/Prompts.h"
#include "monitor/CLevel.h"
#include "monitor/Graphic.h"
#include "settings/CMyStatusBar.h"
#include "settings/StoredPort.h"

namespace {

// Set at the start of the constructor and cleared in the destructor after shutDown, because calls
// still pending during that wait reach the form through instance().
CTolmexView* theView = nullptr;

// Left edge of the toggle button in each state: 422 with the panel hidden, 422 + 410 = 832 with it
// shown. Both lie 7 pixels inside the form's right edge, at 429 and 839.
constexpr int kTrendButtonLeftHidden = 422;
constexpr int kTrendButtonLeftShown = kTrendButtonLeftHidden + CTolmexView::kTrendPanelWidth;

// A left-aligned static text, drawn from its top-left corner.
QLabel* makeStatic(QWidget* parent, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from detecting markup in a string and rendering it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(place);
    return label;
}

// The images of the chart's paging buttons: a black triangle on white,
// 49 x 49, centred on the button (which shows its middle).
QIcon triangleIcon(bool pointsLeft) {
    // The triangle is 13 wide and 15 high around (24.5, 24.5). A 40 x 20 button cuts the pixmap
    // down to about its middle 20 rows, so the triangle (rows 17 to 32) stays whole.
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

// The frame becomes the Qt parent and so owns the form. connectHandlers has to come last: it
// dereferences the control pointers that the creation steps fill in.
CTolmexView::CTolmexView(QMainWindow* frame) : QWidget(frame), frame_(frame) {
    theView = this;
    setFixedSize(kFormWidth, kFormHeight);
    // The template's controls first: group boxes sit beneath the controls
    // they frame.
    createTemplateControls();
    createFormControls();
    createMenu();
    connectHandlers();
}

CTolmexView::~CTolmexView() {
    shutDown();
    theView = nullptr;
    // These go after shutDown, which still needs the port in order to close it.
    deviceContext.reset();
    port.reset();
    // Destroying a locked std::mutex is undefined, as is unlocking one this thread does not hold,
    // so the flag left by shutDown decides.
    if (holdsWorkerLock_) {
        workerLock.unlock();
    }
}

void CTolmexView::shutDown() {
    // The frame's close and the destructor both come here. A second pass would call try_lock on a
    // mutex this thread may already own, which std::mutex does not allow.
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // A worker must not outlive the form it writes to: tell it to end, make
    // the port refuse further I/O, and carry out its pending calls into this
    // thread until it has let go of the lock. The lock stays held after:
    // no worker may start against a form that is going away.
    stopEvent.set();
    if (port) {
        port->close();
    }
    // A steady clock keeps the five-second limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The assignment records whether the lock was won, for the destructor. try_lock is needed
    // because a blocking lock() would deadlock with a worker waiting in a blocking-queued call to
    // this thread. It is tried before the time check, so the lock gets one more attempt even once
    // the deadline has passed.
    while (!(holdsWorkerLock_ = workerLock.try_lock()) &&
           std::chrono::steady_clock::now() < deadline) {
        // Delivers the worker's queued calls for up to 10 ms; the short sleep after it keeps the
        // loop from spinning when no events are waiting.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

CTolmexView* CTolmexView::instance() {
    return theView;
}

// The map does not own the widgets, their Qt parents do. Registering an id twice would leave the
// later widget in the map.
void CTolmexView::setId(QWidget* widget, int id) {
    widget->setObjectName(QStringLiteral("c%1").arg(id));
    controls_[id] = widget;
}

QWidget* CTolmexView::control(int id) const {
    // find rather than operator[], which would insert a null entry for an unknown id and is not
    // available in a const method.
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

QAction* CTolmexView::command(int id) const {
    const auto found = commands_.find(id);
    return found == commands_.end() ? nullptr : found->second;
}

void CTolmexView::createTemplateControls() {
    // Positions here are in dialog units and pass through FromDialogUnits, unlike the plain pixel
    // rectangles in createFormControls.
    auto group = [this](const QString& title, int x, int y, int w, int h) {
        auto* box = new QGroupBox(title, this);
        box->setGeometry(FromDialogUnits(x, y, w, h));
    };
    group("Связь", 7, 9, 74, 189);
    group("Датчик", 87, 9, 125, 124);
    group("Калибровка", 88, 146, 124, 53);

    connectionList = new QListWidget(this);
    connectionList->setGeometry(FromDialogUnits(11, 21, 65, 97));
    connectionList->setSelectionMode(QAbstractItemView::SingleSelection);
    setId(connectionList, 1000);

    deleteButton = makeButton(this, "Удалить", FromDialogUnits(22, 173, 46, 14), false);
    setId(deleteButton, 1001);
    addButton = makeButton(this, "Добавить", FromDialogUnits(22, 152, 46, 16), false);
    setId(addButton, 1002);
    searchButton = makeButton(this, "Поиск", FromDialogUnits(22, 132, 46, 14), false);
    setId(searchButton, 1003);
    zeroButton = makeButton(this, "Нуля", FromDialogUnits(98, 158, 48, 15), false);
    setId(zeroButton, 1004);
    rangeButton = makeButton(this, "Диапазона", FromDialogUnits(154, 158, 43, 15), false);
    setId(rangeButton, 1005);
    factoryButton =
        makeButton(this, "Заводская калибровка", FromDialogUnits(98, 176, 99, 14), false);
    setId(factoryButton, 1006);

    // Fixed captions: no pointer or id is kept, since the form as their parent deletes them.
    makeStatic(this, "Модель:", FromDialogUnits(123, 24, 30, 8));
    makeStatic(this, "Серийный номер:", FromDialogUnits(93, 40, 60, 8));
    makeStatic(this, "Нижний уровень:", FromDialogUnits(93, 57, 60, 8));
    makeStatic(this, "Верхний уровень:", FromDialogUnits(92, 74, 62, 8));
    makeStatic(this, "Давление (кПа):", FromDialogUnits(97, 91, 57, 8));
    makeStatic(this, "Температура ('С):", FromDialogUnits(93, 108, 61, 8));

    pressureEdit = makeEdit(this, FromDialogUnits(158, 89, 47, 13), true);
    setId(pressureEdit, 1008);
    temperatureEdit = makeEdit(this, FromDialogUnits(158, 107, 48, 12), true);
    setId(temperatureEdit, 1009);
}

void CTolmexView::createFormControls() {
    // These labels get an object name but no number, so findChild can reach them and control()
    // cannot.
    auto named = [](QLabel* label, const char* name) {
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    modelLabel = named(makeStatic(this, {}, {230, 38, 45, 15}), "modelLabel");
    serialLabel = named(makeStatic(this, {}, {230, 64, 45, 15}), "serialLabel");
    lowerLimitLabel = named(makeStatic(this, {}, {230, 92, 45, 15}), "lowerLimitLabel");
    upperLimitLabel = named(makeStatic(this, {}, {230, 118, 45, 15}), "upperLimitLabel");
    barBottomLabel = named(makeStatic(this, {}, {375, 290, 30, 20}), "barBottomLabel");
    barTopLabel = named(makeStatic(this, {}, {375, 15, 40, 20}), "barTopLabel");

    levelBar = new CLevel(this);
    levelBar->barTop = 279;
    levelBar->setGeometry(340, 20, 30, 280);
    setId(levelBar, 32775);

    searchProgress = new QProgressBar(this);
    searchProgress->setGeometry(21, 200, 91, 8);
    searchProgress->setTextVisible(false);
    searchProgress->setRange(0, 247);
    searchProgress->setValue(0);
    searchProgress->hide();
    setId(searchProgress, 1017);

    // A child of the frame, not of this form, though control() still finds it by its id.
    // setStatusBar hands ownership to the frame and deletes any bar it had before.
    statusBar = new CMyStatusBar(frame_);
    frame_->setStatusBar(statusBar);
    setId(statusBar, 59393);

    // The panel starts at x = 430, just past the 429-pixel form, so while hidden it is simply
    // clipped. Its right edge, 430 + 390 = 820, fits in the widened 839.
    trendGroup = new QGroupBox("Тренд", this);
    trendGroup->setAlignment(Qt::AlignLeft);
    trendGroup->setGeometry(430, 15, 390, 312);
    setId(trendGroup, 1040);
    // The chart is a child of the group, so its position is relative to it: (30, 18) is (460, 33)
    // on the form. The panel's other controls are children of the form, use form coordinates, and
    // are created after the group so that they stack above it.
    chart = new Graphic(trendGroup);
    chart->setGeometry(30, 18, 300, 219);
    setId(chart, 32777);

    backButton = makeButton(this, {}, {490, 300, 40, 20}, false);
    backButton->setIcon(triangleIcon(true));
    // Without this the style's default icon size would shrink the 49-pixel image, and the triangle
    // with it.
    backButton->setIconSize(QSize(49, 49));
    setId(backButton, 1034);
    forwardButton = makeButton(this, {}, {550, 300, 40, 20}, false);
    forwardButton->setIcon(triangleIcon(false));
    forwardButton->setIconSize(QSize(49, 49));
    setId(forwardButton, 1035);

    lightPenBox = new QCheckBox("Световое перо", this);
    lightPenBox->setGeometry(480, 275, 120, 25);
    setId(lightPenBox, 1036);

    // No validator: the scale accepts whatever is typed, letters too.
    timeScaleEdit = makeEdit(this, {650, 305, 60, 15}, false);
    setId(timeScaleEdit, 1039);
    timeScaleCaption =
        named(makeStatic(this, "Шкала времени:", {630, 279, 120, 16}), "timeScaleCaption");
    scaleTopEdit = makeEdit(this, {770, 32, 45, 15}, false);
    setId(scaleTopEdit, 1037);
    scaleBottomEdit = makeEdit(this, {770, 237, 45, 15}, false);
    setId(scaleBottomEdit, 1038);

    const std::array<QRect, 3> valuePlaces{QRect(770, 82, 45, 28), QRect(770, 137, 45, 30),
                                           QRect(770, 192, 45, 20)};
    for (size_t i = 0; i < valueLabels.size(); ++i) {
        valueLabels[i] = makeStatic(this, {}, valuePlaces[i]);
        valueLabels[i]->setObjectName(QStringLiteral("valueLabels%1").arg(i));
    }
    // The labels start 75 pixels apart, a quarter of the chart's 300-pixel width, so they sit at
    // its edges and quarter points: the first spans 433 to 488, around the chart's left edge at
    // 460.
    const std::array<QRect, 5> timePlaces{QRect(433, 260, 55, 15), QRect(508, 260, 65, 15),
                                          QRect(583, 260, 55, 15), QRect(658, 260, 55, 15),
                                          QRect(733, 260, 65, 15)};
    for (size_t i = 0; i < timeLabels.size(); ++i) {
        timeLabels[i] = makeStatic(this, {}, timePlaces[i]);
        timeLabels[i]->setObjectName(QStringLiteral("timeLabels%1").arg(i));
    }

    trendButton = makeButton(this, ">", {kTrendButtonLeftHidden, 0, 10, 348}, true);
    setId(trendButton, 1007);
    penReadout = named(makeStatic(this, {}, {450, 5, 40, 15}), "penReadout");
}

void CTolmexView::createMenu() {
    formMenu = frame_->menuBar();
    // The menu belongs in the window, also where the desktop offers a global one.
    formMenu->setNativeMenuBar(false);
    formMenu->clear();
    // The menu owns each action; commands_ holds a plain pointer for command(). Passing this as
    // the receiver drops the connection when the form is destroyed.
    auto add = [this](QMenu* menu, const QString& text, int id, void (CTolmexView::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("c%1").arg(id));
        connect(action, &QAction::triggered, this, handler);
        commands_[id] = action;
    };
    QMenu* portMenu = formMenu->addMenu("Порт");
    add(portMenu, "Открыть", 32776, &CTolmexView::OnPortOpen);
    add(portMenu, "Закрыть", 32778, &CTolmexView::OnPortClose);
    QMenu* dataMenu = formMenu->addMenu("Данные");
    add(dataMenu, "Сохранить", 32779, &CTolmexView::OnDataSave);
    QMenu* deviceMenu = formMenu->addMenu("Датчик");
    add(deviceMenu, "Изменить адрес", 32782, &CTolmexView::OnChangeAddress);
    add(deviceMenu, "Изменить скорость передачи", 32783, &CTolmexView::OnChangeBaudRate);
}

void CTolmexView::connectHandlers() {
    connect(searchButton, &QPushButton::clicked, this, &CTolmexView::OnSearch);
    connect(deleteButton, &QPushButton::clicked, this, &CTolmexView::OnDeleteDevice);
    connect(addButton, &QPushButton::clicked, this, &CTolmexView::OnAddDevice);
    connect(zeroButton, &QPushButton::clicked, this, &CTolmexView::OnZeroCalibration);
    connect(rangeButton, &QPushButton::clicked, this, &CTolmexView::OnRangeCalibration);
    connect(factoryButton, &QPushButton::clicked, this, &CTolmexView::OnFactoryCalibration);
    connect(trendButton, &QPushButton::clicked, this, &CTolmexView::OnTrendToggle);
    connect(backButton, &QPushButton::clicked, this, &CTolmexView::OnBack);
    connect(forwardButton, &QPushButton::clicked, this, &CTolmexView::OnForward);
    // clicked, not toggled: a setChecked from code does not call the handler.
    connect(lightPenBox, &QCheckBox::clicked, this, &CTolmexView::OnLightPen);
    // textChanged fires at each keystroke and also for setText, so these three handlers must cope
    // with half-typed and empty text.
    connect(scaleTopEdit, &QLineEdit::textChanged, this, &CTolmexView::OnScaleTopChanged);
    connect(scaleBottomEdit, &QLineEdit::textChanged, this, &CTolmexView::OnScaleBottomChanged);
    connect(timeScaleEdit, &QLineEdit::textChanged, this, &CTolmexView::OnTimeScaleChanged);
    // The row is -1 when the list has no current item, for example after it is cleared, and then
    // there is no connection to select.
    connect(connectionList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) {
            OnConnectionSelect();
        }
    });
}

bool CTolmexView::updateData(bool saveAndValidate) {
    if (!saveAndValidate) {
        // An edit whose text would not change is left alone: no notification,
        // and the cursor of someone typing in it stays where it is.
        auto show = [](QLineEdit* edit, const QString& text) {
            if (edit->text() != text) {
                edit->setText(text);
            }
        };
        show(pressureEdit, QString::asprintf("%.6g", static_cast<double>(pressure)));
        show(temperatureEdit, QString::asprintf("%.6g", static_cast<double>(temperature)));
        // On the first update the edit goes from empty to "300", so OnTimeScaleChanged already
        // runs here.
        show(timeScaleEdit, QString::number(timeScaleValue));
        return true;
    }
    auto readFloat = [](QLineEdit* edit, float& field) {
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
    // The short circuit stops at the first bad field, so one message appears. If the temperature
    // is the bad one, the new pressure has already been stored.
    if (!readFloat(pressureEdit, pressure) || !readFloat(temperatureEdit, temperature)) {
        return false;
    }
    bool ok = false;
    // Whole numbers only: "300" passes, "12.5" and an empty field do not.
    const int scale = timeScaleEdit->text().trimmed().toInt(&ok);
    if (!ok) {
        prompts().message("Enter an integer.", "Датчик Ворн", PromptIcon::Warning);
        timeScaleEdit->setFocus();
        return false;
    }
    timeScaleValue = scale;
    return true;
}

void CTolmexView::OnInitialUpdate() {
    updateData(false);
    fitFrameToForm();
    trendButton->setEnabled(false);
    // Runs last, so whatever it changes on the form is not overwritten by the steps above.
    OpenStoredPort(*this);
}

void CTolmexView::fitFrameToForm() {
    // The frame's client area is exactly the form between the menu bar and
    // the status bar; the user cannot resize it.
    const int height =
        formMenu->sizeHint().height() + this->height() + statusBar->sizeHint().height();
    frame_->setFixedSize(this->width(), height);
}

void CTolmexView::OnTrendToggle() {
    // The steps below read trendHidden as the state before the click, so it may flip only at the
    // end. Showing takes the form from 429 to 839 pixels, hiding takes it back; the panel's
    // controls are uncovered or clipped, never shown or hidden one by one.
    const int widthChange = trendHidden ? kTrendPanelWidth : -kTrendPanelWidth;
    setFixedWidth(width() + widthChange);
    // The frame's size is fixed too, so it has to change by the same amount or the form would not
    // fit it.
    frame_->setFixedSize(frame_->width() + widthChange, frame_->height());
    trendButton->setGeometry(trendHidden ? kTrendButtonLeftShown : kTrendButtonLeftHidden, 0, 10,
                             348);
    trendButton->setText(trendHidden ? "<" : ">");
    trendButton->raise();
    trendHidden = !trendHidden;
}

void CTolmexView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The painter lives until the end of this method, after OnPaint has returned; Qt requires it
    // to be finished before the paint event ends.
    QPainter painter(this);
    OnPaint(painter);
}

void CTolmexView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The position is relative to the form's top-left corner, the same coordinates that
        // OnPaint draws in.
        OnLButtonDown(event->position().toPoint());
    }
    QWidget::mousePressEvent(event);
}
