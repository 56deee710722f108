/*
 * Checks the main form of the window as it stands before a port is opened: the place, text and
 * state of its controls, the menus, the fold-out trend panel, and the exchange of values between
 * the view's members and its edits. The expected layout is kept in tables whose rows each become a
 * test of their own, run on the frame, view and parts that the fixture supplies. The exchange goes
 * through updateData: false writes the members into the edits, true reads the edits back and stops
 * with a prompt at bad text. Prompts are recorded instead of shown, so a test can count them and
 * compare their wording.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>
#include <memory>
#include <ostream>

#include "tests/window/FrameTest.h"
#include "tests/window/GuiTest.h"
#include "window/CLevel.h"
#include "window/CMainFrame.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexView.h"
#include "window/Graphic.h"
#include "window/TrendPanel.h"

namespace {

using ViewTest = FrameTest;

// One control with an identifier, as the form has it at start.
struct ControlRow {
    // The key for view->control; the widget's object name must be the same number after a "c", as
    // in "c1000".
    int id;
    const char* className;
    // UTF-8. Also empty for widgets that textOf has no text for, such as the list and the progress
    // bar.
    const char* text;
    QRect place;  // pixels, in its parent
    bool enabled;
    // Visible as far as the widget's own flag goes: the trend controls count as visible although
    // the narrow frame cuts them off.
    bool visible;
};

// googletest finds this by the argument's type, so it has to stay in the same namespace as the
// row. Without it a failing row would be printed as raw bytes.
void PrintTo(const ControlRow& row, std::ostream* out) {
    *out << "c" << row.id;
}

// Reads the caption by whichever property the widget's class has. QAbstractButton covers both push
// buttons and check boxes; any other class gives an empty string.
QString textOf(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return group->title();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    return {};
}

// The fixture supplies the window and WithParamInterface supplies GetParam, so each row gets a
// window of its own.
class ControlTest : public ViewTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlTest, IsInPlaceWithItsTextAndState) {
    const ControlRow& row = GetParam();
    QWidget* widget = view->control(row.id);
    // Fatal, because every check below uses the widget.
    ASSERT_NE(widget, nullptr) << row.id;
    EXPECT_EQ(widget->objectName(), QStringLiteral("c%1").arg(row.id));
    // Accepts subclasses of the named class too; on failure the actual class is printed.
    EXPECT_TRUE(widget->inherits(row.className)) << widget->metaObject()->className();
    EXPECT_EQ(textOf(widget), QString::fromUtf8(row.text));
    // Relative to the parent, not to the form. The chart at 30, 18 sits in the trend group at 430,
    // 15, which puts it at 460, 33 on the form.
    EXPECT_EQ(widget->geometry(), row.place);
    EXPECT_EQ(widget->isEnabled(), row.enabled);
    // Asked relative to the frame, so the answer does not depend on whether the frame itself is on
    // the screen.
    EXPECT_EQ(widget->isVisibleTo(frame.get()), row.visible);
}

// The template's controls in dialog units x 1.5, y x 1.625; the rest in
// the form's own pixels.
INSTANTIATE_TEST_SUITE_P(
    Form, ControlTest,
    ::testing::Values(
        ControlRow{1000, "QListView", "", {17, 34, 97, 158}, true, true},
        ControlRow{1001, "QPushButton", "Удалить", {33, 281, 69, 23}, false, true},
        ControlRow{1002, "QPushButton", "Добавить", {33, 247, 69, 26}, false, true},
        ControlRow{1003, "QPushButton", "Поиск", {33, 215, 69, 22}, false, true},
        ControlRow{1004, "QPushButton", "Нуля", {147, 257, 72, 24}, false, true},
        ControlRow{1005, "QPushButton", "Диапазона", {231, 257, 65, 24}, false, true},
        ControlRow{1006, "QPushButton", "Заводская калибровка", {147, 286, 149, 23}, false, true},
        ControlRow{1008, "QLineEdit", "", {237, 145, 71, 21}, true, true},
        ControlRow{1009, "QLineEdit", "", {237, 174, 72, 19}, true, true},
        ControlRow{32775, "CLevel", "", {340, 20, 30, 280}, true, true},
        ControlRow{1017, "QProgressBar", "", {21, 200, 91, 8}, true, false},
        ControlRow{1040, "QGroupBox", "Тренд", {430, 15, 390, 312}, true, true},
        ControlRow{32777, "Graphic", "", {30, 18, 300, 219}, true, true},
        ControlRow{1034, "QPushButton", "", {490, 300, 40, 20}, false, true},
        ControlRow{1035, "QPushButton", "", {550, 300, 40, 20}, false, true},
        ControlRow{1036, "QCheckBox", "Световое перо", {480, 275, 120, 25}, true, true},
        ControlRow{1039, "QLineEdit", "300", {650, 305, 60, 15}, true, true},
        ControlRow{1037, "QLineEdit", "", {770, 32, 45, 15}, true, true},
        ControlRow{1038, "QLineEdit", "", {770, 237, 45, 15}, true, true},
        ControlRow{1007, "QPushButton", ">", {422, 0, 10, 348}, false, true}));

// These widgets are looked up by their text, so a row has no identifier.
struct LabelRow {
    const char* text;
    QRect place;
};

void PrintTo(const LabelRow& row, std::ostream* out) {
    *out << row.text;
}

class TemplateLabelTest : public ViewTest, public ::testing::WithParamInterface<LabelRow> {};

TEST_P(TemplateLabelTest, IsInPlace) {
    const LabelRow& row = GetParam();
    QWidget* found = nullptr;
    // Direct children only, so texts inside the trend group are not considered. The search does
    // not stop at the first match: if two children had the same text, the last would be compared.
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (textOf(child) == QString::fromUtf8(row.text)) {
            found = child;
        }
    }
    ASSERT_NE(found, nullptr) << row.text;
    EXPECT_EQ(found->geometry(), row.place);
}

INSTANTIATE_TEST_SUITE_P(Form, TemplateLabelTest,
                         ::testing::Values(LabelRow{"Связь", {11, 15, 111, 307}},
                                           LabelRow{"Датчик", {131, 15, 187, 201}},
                                           LabelRow{"Калибровка", {132, 237, 186, 86}},
                                           LabelRow{"Модель:", {185, 39, 45, 13}},
                                           LabelRow{"Серийный номер:", {140, 65, 90, 13}},
                                           LabelRow{"Нижний уровень:", {140, 93, 90, 13}},
                                           LabelRow{"Верхний уровень:", {138, 120, 93, 13}},
                                           LabelRow{"Давление (кПа):", {146, 148, 85, 13}},
                                           LabelRow{"Температура ('С):", {140, 176, 91, 13}}));

TEST_F(ViewTest, CreatedStaticsAreEmptyAndInPlace) {
    // Labels that are filled in while the program runs. Their places are in the view's pixels,
    // also for those drawn over the trend group, because the view is their parent.
    const std::vector<std::pair<QLabel*, QRect>> statics{
        {parts.modelLabel, {230, 38, 45, 15}},      {parts.serialLabel, {230, 64, 45, 15}},
        {parts.lowerLimitLabel, {230, 92, 45, 15}}, {parts.upperLimitLabel, {230, 118, 45, 15}},
        {parts.barBottomLabel, {375, 290, 30, 20}}, {parts.barTopLabel, {375, 15, 40, 20}},
        {parts.valueLabels[0], {770, 82, 45, 28}},  {parts.valueLabels[1], {770, 137, 45, 30}},
        {parts.valueLabels[2], {770, 192, 45, 20}}, {parts.timeLabels[0], {433, 260, 55, 15}},
        {parts.timeLabels[1], {508, 260, 65, 15}},  {parts.timeLabels[2], {583, 260, 55, 15}},
        {parts.timeLabels[3], {658, 260, 55, 15}},  {parts.timeLabels[4], {733, 260, 65, 15}},
        {parts.penReadout, {450, 5, 40, 15}},
    };
    for (const auto& [label, place] : statics) {
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget(), view);
        EXPECT_EQ(label->geometry(), place) << label->objectName().toStdString();
        EXPECT_TRUE(label->text().isEmpty());
    }
    // Checked apart from the others because it has its text from the start.
    EXPECT_EQ(parts.timeScaleCaption->text(), "Шкала времени:");
    EXPECT_EQ(parts.timeScaleCaption->geometry(), QRect(630, 279, 120, 16));
}

TEST_F(ViewTest, FormStartsWithoutPortAndWithDefaults) {
    EXPECT_EQ(parts.connectionList->model()->rowCount(), 0);
    EXPECT_TRUE(view->session().deviceList().empty());
    EXPECT_EQ(view->session().port(), nullptr);
    EXPECT_FALSE(view->session().current().has_value());
    EXPECT_TRUE(!view->trendShown());
    EXPECT_FALSE(view->session().searchRunning());
    // The same 300 that the time scale edit shows in the table above.
    EXPECT_EQ(view->timeScaleValue, 300);
    EXPECT_EQ(view->trend().rightEdgeTime(), COleDateTime());
    // The last pixel row of the bar, which is 280 high: 280 - 1 = 279.
    EXPECT_EQ(parts.levelBar->barTop, 279);
    EXPECT_EQ(parts.chart->parentWidget(), parts.trendGroup);
    EXPECT_EQ(parts.searchProgress->minimum(), 0);
    EXPECT_EQ(parts.searchProgress->maximum(), 247);
    EXPECT_EQ(parts.searchProgress->value(), 0);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

TEST_F(ViewTest, FrameIsFixedAndShowsOnlyTheLeftPart) {
    EXPECT_EQ(frame->windowTitle(), "Датчик Ворн");
    // Equal minimum and maximum sizes are what keep the user from resizing the frame.
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(frame->width(), CTolmexView::kFormWidth);
    EXPECT_EQ(view->size(), QSize(CTolmexView::kFormWidth, CTolmexView::kFormHeight));
    EXPECT_EQ(frame->statusBar(), parts.statusBar);
    // The status bar can also be reached by an identifier, like the form's controls.
    EXPECT_EQ(view->control(59393), parts.statusBar);
    // The status bar sits right under the form, inside the frame.
    EXPECT_EQ(parts.statusBar->geometry().bottom(), frame->height() - 1);
}

TEST_F(ViewTest, MenuBarHoldsExactlyTheThreeMenus) {
    QStringList titles;
    for (QAction* action : parts.formMenu->actions()) {
        titles << action->text();
    }
    EXPECT_EQ(titles, QStringList({"Порт", "Данные", "Датчик"}));

    // Identifier, text, and the position of the menu in the bar: 0 for "Порт", 1 for "Данные", 2
    // for "Датчик". A new command needs a row here and a higher count in the size checks below.
    const std::vector<std::tuple<int, const char*, int>> commands{
        {32776, "Открыть", 0},
        {32778, "Закрыть", 0},
        {32779, "Сохранить", 1},
        {32795, "Сохранить все датчики…", 1},
        {32784, "Очистить историю", 1},
        {32792, "Обмен…", 0},
#ifdef VORN_MQTT
        {32796, "Публикация MQTT…", 0},
#endif
        {32782, "Изменить адрес", 2},
        {32783, "Изменить скорость передачи", 2},
        {32798, "Проверка по точкам…", 2},
        {32790, "Быстрый поиск", 2},
        {32791, "Быстрый поиск на всех скоростях", 2},
        {32793, "Быстрый поиск на всех скоростях, с медленными", 2},
        {32794, "Все датчики", 2},
        {32797, "Журнал событий", 2},
        {32805, "Протокол наладки…", 2}};
    for (const auto& [id, text, menuIndex] : commands) {
        QAction* action = view->command(id);
        // Fatal, so that a command that was not found is reported by its identifier before its
        // text is read.
        ASSERT_NE(action, nullptr) << id;
        EXPECT_EQ(action->text(), QString::fromUtf8(text));
        QMenu* menu = parts.formMenu->actions().at(menuIndex)->menu();
        EXPECT_TRUE(menu->actions().contains(action)) << id;
    }
#ifdef VORN_MQTT
    // The loop above shows that the listed commands are present; the sizes show that nothing else
    // is. Separators are actions too, so adding one would also change the count.
    EXPECT_EQ(parts.formMenu->actions().at(0)->menu()->actions().size(), 4);
    EXPECT_EQ(parts.formMenu->actions().at(0)->menu()->actions().at(3), view->command(32796));
#else
    // Built without MQTT (Windows): no publishing command at all.
    EXPECT_EQ(parts.formMenu->actions().at(0)->menu()->actions().size(), 3);
    EXPECT_EQ(view->command(32796), nullptr);
#endif
    EXPECT_EQ(parts.formMenu->actions().at(1)->menu()->actions().size(), 3);
    // "Сохранить все датчики…" follows "Сохранить", then "Очистить историю".
    EXPECT_EQ(parts.formMenu->actions().at(1)->menu()->actions().at(1), view->command(32795));
    EXPECT_EQ(parts.formMenu->actions().at(1)->menu()->actions().at(2), view->command(32784));
    // One for each of the nine rows with menu index 2.
    EXPECT_EQ(parts.formMenu->actions().at(2)->menu()->actions().size(), 9);
}

TEST_F(ViewTest, TrendButtonShowsAndHidesThePanel) {
    // Kept to show that the second click restores exactly this size.
    const QSize narrow = frame->size();
    parts.trendButton->setEnabled(true);  // the first selection enables it

    QTest::mouseClick(parts.trendButton, Qt::LeftButton);
    // The frame grows by 410 and the button moves by as much, from 422 to 832, so it stays at the
    // right edge. The trend group ends at 430 + 390 = 820, left of the button.
    EXPECT_EQ(frame->size(), QSize(narrow.width() + 410, narrow.height()));
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
    EXPECT_EQ(parts.trendButton->geometry(), QRect(832, 0, 10, 348));
    EXPECT_EQ(parts.trendButton->text(), "<");
    EXPECT_FALSE(!view->trendShown());
    // Now the chart is inside the visible part of the form.
    EXPECT_TRUE(view->rect().contains(parts.trendGroup->geometry()));

    QTest::mouseClick(parts.trendButton, Qt::LeftButton);
    EXPECT_EQ(frame->size(), narrow);
    EXPECT_EQ(parts.trendButton->geometry(), QRect(422, 0, 10, 348));
    EXPECT_EQ(parts.trendButton->text(), ">");
    EXPECT_TRUE(!view->trendShown());
}

TEST_F(ViewTest, FontHasCyrillicLetters) {
    // A font without these letters would show the Russian texts as boxes or in a substitute font.
    // The status bar is asked separately because its font may differ from the view's.
    EXPECT_TRUE(QFontMetrics(view->font()).inFont(QChar(u'Д')));
    EXPECT_TRUE(QFontMetrics(parts.statusBar->font()).inFont(QChar(u'ш')));
}

TEST_F(ViewTest, TimeScaleAcceptsLetters) {
    parts.timeScaleEdit->clear();
    // Typed key by key, because setText would bypass a validator. Letters are let in here and
    // refused later, when updateData reads the field as an integer.
    QTest::keyClicks(parts.timeScaleEdit, "5min");
    EXPECT_EQ(parts.timeScaleEdit->text(), "5min");
}

TEST_F(ViewTest, ShownValuesHaveSixSignificantDigits) {
    view->valuesUtc = 1'700'000'000;
    // Expected to be rounded to 123.457. The temperature is small enough for the exponent form,
    // and its trailing zero is dropped: -1.2345e-05, not -1.23450e-05.
    view->pressure = 123.456789f;
    view->temperature = -0.000012345f;
    view->timeScaleValue = 1200;
    view->updateData(false);
    EXPECT_EQ(parts.pressureEdit->text(), "123.457");
    EXPECT_EQ(parts.temperatureEdit->text(), "-1.2345e-05");
    EXPECT_EQ(parts.timeScaleEdit->text(), "1200");
}

TEST_F(ViewTest, ShowingUnchangedValuesLeavesTheEditsAlone) {
    view->valuesUtc = 1'700'000'000;
    view->pressure = 101.32f;
    view->updateData(false);
    // The cursor serves as the witness: setText would move it to the end, so a cursor that stays
    // put shows that an edit with unchanged text was not written again. Rewriting it would disturb
    // a user who is typing there.
    parts.pressureEdit->setCursorPosition(2);
    parts.timeScaleEdit->setCursorPosition(1);
    view->updateData(false);
    EXPECT_EQ(parts.pressureEdit->cursorPosition(), 2);
    EXPECT_EQ(parts.timeScaleEdit->cursorPosition(), 1);
    // The other half of the rule: a value that did change must still reach its edit.
    view->pressure = 99.5f;
    view->updateData(false);
    EXPECT_EQ(parts.pressureEdit->text(), "99.5");
}

TEST_F(ViewTest, ReadingBackParsesEveryField) {
    // Spaces around a number are accepted.
    parts.pressureEdit->setText(" 12.5 ");
    parts.temperatureEdit->setText("-3");
    parts.timeScaleEdit->setText("600");
    EXPECT_TRUE(view->updateData(true));
    EXPECT_FLOAT_EQ(view->pressure, 12.5f);
    EXPECT_FLOAT_EQ(view->temperature, -3.0f);
    EXPECT_EQ(view->timeScaleValue, 600);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

struct BadInputRow {
    // The edit that gets the bad text; the others keep what they have at start.
    int id;
    const char* text;
    const char* prompt;
};

void PrintTo(const BadInputRow& row, std::ostream* out) {
    *out << "c" << row.id << " \"" << row.text << "\"";
}

class BadInputTest : public ViewTest, public ::testing::WithParamInterface<BadInputRow> {};

TEST_P(BadInputTest, StopsTheExchangeWithThePrompt) {
    const BadInputRow& row = GetParam();
    // A known value to compare with after the failed exchange.
    view->timeScaleValue = 300;
    {
        // Only the exchange may prompt here, not the edit's own handler.
        const QSignalBlocker quiet(view->control(row.id));
        qobject_cast<QLineEdit*>(view->control(row.id))->setText(QString::fromUtf8(row.text));
    }
    EXPECT_FALSE(view->updateData(true));
    // Exactly one: the first bad field ends the exchange, and no second box follows.
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_EQ(recordingPrompts().messages[0].text, QString::fromUtf8(row.prompt));
    EXPECT_EQ(recordingPrompts().messages[0].caption, "Датчик Ворн");
    EXPECT_EQ(recordingPrompts().messages[0].icon, PromptIcon::Warning);
    // Bad text must not be stored in part: "12.5" may not turn into 12, and an empty field may not
    // turn into 0.
    EXPECT_EQ(view->timeScaleValue, 300);
}

// For the time scale, 99999999999 consists of digits only but exceeds the largest 32-bit int,
// 2147483647. For the temperature, "1,5" is refused because the decimal sign is a point.
INSTANTIATE_TEST_SUITE_P(Form, BadInputTest,
                         ::testing::Values(BadInputRow{1039, "abc", "Enter an integer."},
                                           BadInputRow{1039, "12.5", "Enter an integer."},
                                           BadInputRow{1039, "", "Enter an integer."},
                                           BadInputRow{1039, "99999999999", "Enter an integer."},
                                           BadInputRow{1008, "x", "Enter a number."},
                                           BadInputRow{1009, "1,5", "Enter a number."}));

}  // namespace
