/*
 * Creates the main form's widgets at fixed places, names them and leaves their pointers in a
 * FormWidgets. Three passes run in turn: the template's controls, placed in dialog units; the
 * form's own, placed in pixels; then the menus in the frame. Numbered widgets and commands also
 * enter the id maps. Qt parents own what is created, so the stored pointers hold only while form
 * and frame live. Order matters: later siblings lie on top of earlier ones, and the trend panel's
 * set is copied from pointers filled in before it.
 */
#include "window/FormWidgets.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <array>

#include "dialogs/DialogUnits.h"
#include "window/CLevel.h"
#include "window/CMyStatusBar.h"
#include "window/Graphic.h"

namespace {

// A left-aligned static text, drawn from its top-left corner.
QLabel* makeStatic(QWidget* parent, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, parent);
    // With Qt's automatic detection, a text that looks like markup would be rendered instead of
    // shown as it is.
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
    // The two triangles mirror each other about the centre, 24.5: tip and base stand at 18 and 31,
    // which add up to 49. The height runs from 17 to 32, so it fits the middle 20 rows that a
    // 20-pixel button shows.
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

// The trend button is the only one created enabled; the others stay grey until code outside the
// build enables them.
QPushButton* makeButton(QWidget* parent, const QString& text, const QRect& place, bool enabled) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(place);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

namespace {

// Name and map key come from the same number: id 1000 gives "c1000". Ids must be unique, because a
// second widget with the same id replaces the first in the map while both keep the name.
void setId(FormWidgets& w, QWidget* widget, int id) {
    widget->setObjectName(QStringLiteral("c%1").arg(id));
    w.controls[id] = widget;
}

void createTemplateControls(FormWidgets& w, QWidget* form) {
    // Inside this lambda w is the width, not the FormWidgets. The boxes are siblings of the
    // controls they frame, not their parents, so the controls keep form coordinates and do not
    // move or hide with a box.
    auto group = [form](const QString& title, int x, int y, int w, int h) {
        auto* box = new QGroupBox(title, form);
        box->setGeometry(fromDialogUnits(x, y, w, h));
    };
    group("Связь", 7, 9, 74, 189);
    group("Датчик", 87, 9, 125, 124);
    group("Калибровка", 88, 146, 124, 53);

    w.connectionList = new QListView(form);
    w.connectionList->setGeometry(fromDialogUnits(11, 21, 65, 97));
    w.connectionList->setSelectionMode(QAbstractItemView::SingleSelection);
    w.connectionList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setId(w, w.connectionList, 1000);

    w.deleteButton = makeButton(form, "Удалить", fromDialogUnits(22, 173, 46, 14), false);
    setId(w, w.deleteButton, 1001);
    w.addButton = makeButton(form, "Добавить", fromDialogUnits(22, 152, 46, 16), false);
    setId(w, w.addButton, 1002);
    w.searchButton = makeButton(form, "Поиск", fromDialogUnits(22, 132, 46, 14), false);
    setId(w, w.searchButton, 1003);
    w.zeroButton = makeButton(form, "Нуля", fromDialogUnits(98, 158, 48, 15), false);
    setId(w, w.zeroButton, 1004);
    w.rangeButton = makeButton(form, "Диапазона", fromDialogUnits(154, 158, 43, 15), false);
    setId(w, w.rangeButton, 1005);
    w.factoryButton =
        makeButton(form, "Заводская калибровка", fromDialogUnits(98, 176, 99, 14), false);
    setId(w, w.factoryButton, 1006);

    // These captions stay fixed, so no pointer to them is kept; the form owns them.
    makeStatic(form, "Модель:", fromDialogUnits(123, 24, 30, 8));
    makeStatic(form, "Серийный номер:", fromDialogUnits(93, 40, 60, 8));
    makeStatic(form, "Нижний уровень:", fromDialogUnits(93, 57, 60, 8));
    makeStatic(form, "Верхний уровень:", fromDialogUnits(92, 74, 62, 8));
    makeStatic(form, "Давление (кПа):", fromDialogUnits(97, 91, 57, 8));
    makeStatic(form, "Температура ('С):", fromDialogUnits(93, 108, 61, 8));

    w.pressureEdit = makeEdit(form, fromDialogUnits(158, 89, 47, 13), true);
    setId(w, w.pressureEdit, 1008);
    w.temperatureEdit = makeEdit(form, fromDialogUnits(158, 107, 48, 12), true);
    setId(w, w.temperatureEdit, 1009);
}

void createFormControls(FormWidgets& w, QWidget* form, QMainWindow* frame) {
    // Returns the label so that it can be created, named and stored in one expression. These
    // labels have no id: they are reached by pointer or object name, not through the controls map.
    auto named = [](QLabel* label, const char* name) {
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    w.modelLabel = named(makeStatic(form, {}, {230, 38, 45, 15}), "modelLabel");
    w.serialLabel = named(makeStatic(form, {}, {230, 64, 45, 15}), "serialLabel");
    w.lowerLimitLabel = named(makeStatic(form, {}, {230, 92, 45, 15}), "lowerLimitLabel");
    w.upperLimitLabel = named(makeStatic(form, {}, {230, 118, 45, 15}), "upperLimitLabel");
    w.barBottomLabel = named(makeStatic(form, {}, {375, 290, 30, 20}), "barBottomLabel");
    w.barTopLabel = named(makeStatic(form, {}, {375, 15, 40, 20}), "barTopLabel");

    w.levelBar = new CLevel(form);
    w.levelBar->barTop = 279;
    w.levelBar->setGeometry(340, 20, 30, 280);
    setId(w, w.levelBar, 32775);

    w.searchProgress = new QProgressBar(form);
    w.searchProgress->setGeometry(21, 200, 91, 8);
    w.searchProgress->setTextVisible(false);
    // QProgressBar ignores a value outside its range, so a step above 247 would leave the bar
    // where it was.
    w.searchProgress->setRange(0, 247);
    w.searchProgress->setValue(0);
    // Without an explicit hide the bar would appear together with the form.
    w.searchProgress->hide();
    setId(w, w.searchProgress, 1017);

    w.statusBar = new CMyStatusBar(frame);
    frame->setStatusBar(w.statusBar);
    setId(w, w.statusBar, 59393);

    auto* trendGroup = new QGroupBox("Тренд", form);
    trendGroup->setAlignment(Qt::AlignLeft);
    trendGroup->setGeometry(430, 15, 390, 312);
    setId(w, trendGroup, 1040);
    // The chart is a child of the group, so its place counts from the group's corner: 430 + 30 and
    // 15 + 18 put it at (460, 33) on the form. Its 300 pixels of width give each chart column one
    // pixel.
    w.chart = new Graphic(trendGroup);
    w.chart->setGeometry(30, 18, 300, 219);
    setId(w, w.chart, 32777);

    w.backButton = makeButton(form, {}, {490, 300, 40, 20}, false);
    w.backButton->setIcon(triangleIcon(true));
    // The icon size matches the pixmap, larger than the button, so that the triangle is not scaled
    // down to the style's default size.
    w.backButton->setIconSize(QSize(49, 49));
    setId(w, w.backButton, 1034);
    w.forwardButton = makeButton(form, {}, {550, 300, 40, 20}, false);
    w.forwardButton->setIcon(triangleIcon(false));
    w.forwardButton->setIconSize(QSize(49, 49));
    setId(w, w.forwardButton, 1035);

    w.lightPenBox = new QCheckBox("Световое перо", form);
    w.lightPenBox->setGeometry(480, 275, 120, 25);
    setId(w, w.lightPenBox, 1036);

    // No validator: the scale accepts whatever is typed, letters too.
    w.timeScaleEdit = makeEdit(form, {650, 305, 60, 15}, false);
    setId(w, w.timeScaleEdit, 1039);
    named(makeStatic(form, "Шкала времени:", {630, 279, 120, 16}), "timeScaleCaption");
    w.scaleTopEdit = makeEdit(form, {770, 32, 45, 15}, false);
    setId(w, w.scaleTopEdit, 1037);
    w.scaleBottomEdit = makeEdit(form, {770, 237, 45, 15}, false);
    setId(w, w.scaleBottomEdit, 1038);

    // The labels follow the chart's horizontal grid lines, 55 rows apart. The first line is at 33
    // + 55 = 88 on the form and its label starts 6 pixels higher, at 82. Moving the chart means
    // moving these too.
    const std::array<QRect, 3> valuePlaces{QRect(770, 82, 45, 28), QRect(770, 137, 45, 30),
                                           QRect(770, 192, 45, 20)};
    TrendPanel::Widgets& trend = w.trend;
    // The label array sets the loop's length, so the table of places must have at least as many
    // entries; the same holds for the time labels.
    for (size_t i = 0; i < trend.valueLabels.size(); ++i) {
        trend.valueLabels[i] = makeStatic(form, {}, valuePlaces[i]);
        trend.valueLabels[i]->setObjectName(QStringLiteral("valueLabels%1").arg(i));
    }
    // One label for each quarter of the chart's width, both edges included: each starts 27 pixels
    // left of its column, 460 - 27 = 433, then 75 further each time.
    const std::array<QRect, 5> timePlaces{QRect(433, 260, 55, 15), QRect(508, 260, 65, 15),
                                          QRect(583, 260, 55, 15), QRect(658, 260, 55, 15),
                                          QRect(733, 260, 65, 15)};
    for (size_t i = 0; i < trend.timeLabels.size(); ++i) {
        trend.timeLabels[i] = makeStatic(form, {}, timePlaces[i]);
        trend.timeLabels[i]->setObjectName(QStringLiteral("timeLabels%1").arg(i));
    }

    // Starts at the closed position. The trend group begins at x = 430, just beyond the form's
    // width of 429, so its widgets exist even while the panel is closed.
    w.trendButton = makeButton(form, ">", {FormWidgets::kTrendButtonLeftHidden, 0, 10, 348}, true);
    setId(w, w.trendButton, 1007);
    trend.penReadout = named(makeStatic(form, {}, {450, 5, 40, 15}), "penReadout");

    // Plain pointer copies, so this must come after the controls above are created; any made later
    // would be handed over as null.
    trend.form = form;
    trend.chart = w.chart;
    trend.backButton = w.backButton;
    trend.forwardButton = w.forwardButton;
    trend.lightPenBox = w.lightPenBox;
    trend.scaleTopEdit = w.scaleTopEdit;
    trend.scaleBottomEdit = w.scaleBottomEdit;
}

void createMenu(FormWidgets& w, QMainWindow* frame) {
    w.formMenu = frame->menuBar();
    // The menu belongs in the window, also where the desktop offers a global one.
    w.formMenu->setNativeMenuBar(false);
    // Drops whatever the frame's bar already held, so that the menus below are the only ones.
    w.formMenu->clear();
    auto add = [&w](QMenu* menu, const QString& text, int id) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("c%1").arg(id));
        w.commands[id] = action;
    };
    QMenu* portMenu = w.formMenu->addMenu("Порт");
    add(portMenu, "Открыть", 32776);
    add(portMenu, "Закрыть", 32778);
    add(portMenu, "Обмен…", 32792);
#ifdef VORN_MQTT
    // Without VORN_MQTT the commands map has no entry 32796, and looking it up with [] would
    // insert a null action.
    add(portMenu, "Публикация MQTT…", 32796);
#endif
    QMenu* dataMenu = w.formMenu->addMenu("Данные");
    add(dataMenu, "Сохранить", 32779);
    add(dataMenu, "Сохранить все датчики…", 32795);
    add(dataMenu, "Очистить историю", 32784);
    QMenu* deviceMenu = w.formMenu->addMenu("Датчик");
    add(deviceMenu, "Изменить адрес", 32782);
    add(deviceMenu, "Изменить скорость передачи", 32783);
    add(deviceMenu, "Быстрый поиск", 32790);
    add(deviceMenu, "Быстрый поиск на всех скоростях", 32791);
    add(deviceMenu, "Быстрый поиск на всех скоростях, с медленными", 32793);
    add(deviceMenu, "Все датчики", 32794);
    add(deviceMenu, "Проверка по точкам…", 32798);
    add(deviceMenu, "Журнал событий", 32797);
    add(deviceMenu, "Протокол наладки…", 32805);
}

}  // namespace

// Expects a FormWidgets not yet filled. A second call would overwrite the pointers while the first
// set of controls stayed on the form.
void buildForm(FormWidgets& widgets, QWidget* form, QMainWindow* frame) {
    createTemplateControls(widgets, form);
    createFormControls(widgets, form, frame);
    createMenu(widgets, frame);
}
