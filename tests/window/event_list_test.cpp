// "Датчик" / "Журнал событий": the selected device's audit trail in the real
// window, offscreen, against a vorn-sim line.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <ctime>
#include <string>

#include "devices/DeviceListCommands.h"
#include "recording/DeviceEvents.h"
#include "recording/DeviceJournals.h"
#include "tests/window/FormParts.h"
#include "tests/window/SimWindowTest.h"
#include "window/EventListWindow.h"

namespace {

constexpr int kWait = 30000;  // ms: generous, for a slow, busy machine

// The window shows local time, so the expected text is made at run time and fits any time zone.
// Milliseconds are cut off: 1765846923456 becomes second 1765846923.
QString localTimeText(int64_t utcMilliseconds) {
    const std::time_t when = static_cast<std::time_t>(utcMilliseconds / 1000);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return QString::fromLatin1(text);
}

DeviceEvent zeroCalibration() {
    DeviceEvent e;
    e.utcMilliseconds = 1765846923456;
    e.kind = DeviceEventKind::ZeroCalibration;
    e.succeeded = true;
    e.outcome = EventOutcome::Ok;
    e.user = "ivanov";
    e.computer = "bench-2";
    e.program = "vornctl";
    e.address = 1;
    e.serial = 4321;
    // Pressure, temperature and number of polls, which become "до: 0.500 кПа, 20.25 °C, опросов:
    // 5" in the row.
    e.before = ReadingMean{0.5f, 20.25f, 5};
    e.after = ReadingMean{0, 20.5f, 6};
    return e;
}

DeviceEvent addressChange() {
    DeviceEvent e;
    e.utcMilliseconds = 1765846984000;
    e.kind = DeviceEventKind::AddressChange;
    // succeeded keeps its default here; the outcome shows in the row as "нет ответа".
    e.outcome = EventOutcome::NoAnswer;
    e.user = "petrov";
    e.computer = "plc-room";
    e.program = "vorn";
    e.address = 1;
    e.serial = 4321;
    e.from = 1;
    e.to = 5;
    return e;
}

DeviceEvent pointCheck() {
    DeviceEvent e;
    e.utcMilliseconds = 1765850525000;
    e.kind = DeviceEventKind::PointCheck;
    e.succeeded = true;
    e.outcome = EventOutcome::Ok;
    e.user = "ivanov";
    e.computer = "bench-2";
    e.program = "vorn-collector";
    e.address = 1;
    e.serial = 4321;
    // The reading of 101.25 is 1.25 above the reference of 100, and over the range from 0 to 250
    // that is the 0.50 % in the row. The final false appears there as "не годен".
    e.point =
        PointCheckResult{PointCheckResult::Run::AsLeft, 100, 101.25f, 0.5f, 8, 0, 250, 0.5f, false};
    return e;
}

class EventListTest : public SimWindowTest {
  protected:
    // The devices are added after the window opens, not with --device, since a start with --device
    // selects the first one and the test has to begin with no selection. Their serial numbers
    // differ, and so do their trails.
    void openOnTwoDevices() {
        storeSimLine({"addr=1,model=1008,serial=4321,behaviour=normal",
                      "addr=2,model=1008,serial=4322,behaviour=normal"});
        openWindow({"vorn", "--port", line});
        appendDeviceLine(view->session(), "1 ", 1);
        appendDeviceLine(view->session(), "2 ", 2);
    }
    // A function that returns a value cannot use ASSERT, so a null window comes back to the
    // caller, who has to check it before use.
    EventListWindow* openList() {
        view->command(32797)->trigger();
        EventListWindow* list = view->eventListWindow();
        EXPECT_NE(list, nullptr);
        EXPECT_TRUE(list && list->isVisible());
        return list;
    }
    void select(int row) {
        parts.connectionList->setCurrentIndex(LineIndex(parts.connectionList, row));
    }
    QStringList row(EventListWindow* list, int r) const {
        QStringList cells;
        for (int c = 0; c < EventListWindow::ColumnCount; ++c) {
            const QTableWidgetItem* item = list->table()->item(r, c);
            cells << (item ? item->text() : QString("<none>"));
        }
        return cells;
    }
    std::string trailFolder() const { return folder.path().toStdString(); }
};

TEST_F(EventListTest, TheSelectedDevicesTrailNewestFirstCopiedAndFollowed) {
    // The key is made from the serial number and address of the first simulated device, and the
    // window has to arrive at the same key to find this trail. The events are written before it
    // opens, oldest first, the reverse of the order shown.
    const std::string key = journalKey(4321, 1);
    ASSERT_TRUE(appendDeviceEvent(folder.path().toStdString(), key, zeroCalibration()));
    ASSERT_TRUE(appendDeviceEvent(folder.path().toStdString(), key, addressChange()));
    ASSERT_TRUE(appendDeviceEvent(folder.path().toStdString(), key, pointCheck()));
    openOnTwoDevices();

    EventListWindow* list = openList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->noteText(), "Датчик не выбран");
    EXPECT_EQ(list->table()->rowCount(), 0);

    select(0);
    // The rows arrive while the event loop runs, so the test waits for their number before it
    // reads any cell.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->table()->rowCount() == 3; }, kWait));
    const QStringList newest = {
        localTimeText(1765850525000),
        "Проверка по точке",
        "выполнено",
        "как оставлено: эталон 100.000 кПа, показание 101.250 кПа, разброс 0.500 кПа, "
        "опросов: 8, погрешность 1.250 кПа (0.50 %), допуск 0.50 %, не годен",
        "ivanov",
        "bench-2",
        "vorn-collector"};
    const QStringList middle = {localTimeText(1765846984000),
                                "Изменение адреса",
                                "нет ответа",
                                "адрес 1 → 5",
                                "petrov",
                                "plc-room",
                                "vorn"};
    const QStringList oldest = {
        localTimeText(1765846923456),
        "Калибровка нуля",
        "выполнено",
        "до: 0.500 кПа, 20.25 °C, опросов: 5; после: 0.000 кПа, 20.50 °C, опросов: 6",
        "ivanov",
        "bench-2",
        "vornctl"};
    EXPECT_EQ(row(list, 0), newest);
    EXPECT_EQ(row(list, 1), middle);
    EXPECT_EQ(row(list, 2), oldest);
    EXPECT_EQ(list->noteText(), "Событий: 3");

    // The rows chosen, by Ctrl+C, under a header line.
    const QString header =
        "Время\tСобытие\tРезультат\tПодробности\tПользователь\tКомпьютер\tПрограмма\n";
    list->activateWindow();
    list->table()->setFocus();
    // selectRow replaces the selection and the next call adds to it, leaving rows 0 and 2 chosen
    // with a gap. The copy skips row 1 and keeps the table's order.
    list->table()->selectRow(0);
    list->table()->selectionModel()->select(
        list->table()->model()->index(2, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::clipboard()->clear();
    QTest::keyClick(list->table(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              header + newest.join('\t') + "\n" + oldest.join('\t') + "\n");
    // "Копировать" with nothing chosen: every row.
    list->table()->clearSelection();
    // The clipboard still holds the two rows from Ctrl+C; once emptied, only the button can fill
    // it.
    QApplication::clipboard()->clear();
    QTest::mouseClick(list->findChild<QPushButton*>("eventListCopy"), Qt::LeftButton);
    EXPECT_EQ(
        QApplication::clipboard()->text(),
        header + newest.join('\t') + "\n" + middle.join('\t') + "\n" + oldest.join('\t') + "\n");

    // Another program appends meanwhile: it comes on top.
    DeviceEvent later = zeroCalibration();
    later.kind = DeviceEventKind::BaudChange;
    later.utcMilliseconds = 1765854000000;
    // The event started as a zero calibration and still carries its means, which have no part in a
    // change of rate.
    later.before.reset();
    later.after.reset();
    later.from = 9600;
    later.to = 19200;
    later.outcome = EventOutcome::AfterRestart;
    // Written straight to the trail while the selection stays as it is, so the window has to
    // notice the new event by itself.
    ASSERT_TRUE(appendDeviceEvent(trailFolder(), key, later));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->table()->rowCount() == 4; }, kWait));
    EXPECT_EQ(row(list, 0),
              (QStringList{localTimeText(1765854000000), "Изменение скорости передачи",
                           "после повторного включения", "9600 → 19200 бит/с", "ivanov", "bench-2",
                           "vornctl"}));
    EXPECT_EQ(row(list, 1), newest);

    // It follows the selection: the other device has none.
    select(1);
    // Zero rows would also fit a window with no device selected; the note tells the two apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->noteText() == "Событий нет"; }, kWait));
    EXPECT_EQ(list->table()->rowCount(), 0);
    select(0);
    // Coming back shows the whole trail again, including the event appended while the window was
    // open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->table()->rowCount() == 4; }, kWait));
}

}  // namespace
