// "Датчик" / "Все датчики": every listed device polled at once, in a table
// of its own, against a vorn-sim line.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

#include "FormOnSim.h"
#include "devices/SelectedDeviceTicks.h"
#include "session/DeviceList.h"
#include "window/AllDevicesWindow.h"

namespace {

// Tests the window that polls all listed devices at once and shows them in a table. The fixture
// starts three simulated devices with fixed readings, lists them without selecting one, and opens
// the window by its menu command. Polling runs while events are processed, so the tests wait for
// everyRowKnown before they compare cells. Cells are read through the table's own model, in the
// order shown, so after sorting a row number no longer tells the device and rowOf has to find it.
class AllDevicesTest : public FormOnSim {
  protected:
    void SetUp() override {
        FormOnSim::SetUp();
        // Fixed readings allow exact comparison of texts. Pressure ranks the devices 1, 2, 3 but
        // temperature ranks them 2, 3, 1, so sorting by the wrong column shows.
        startWith(
            {"addr=1,model=1008,serial=11,behaviour=fixed,pressure=10,"
             "temperature=20",
             "addr=2,model=2018,serial=22,behaviour=fixed,pressure=30,"
             "temperature=5",
             "addr=3,model=1005,serial=33,behaviour=fixed,pressure=50,"
             "temperature=7.5"});
        // Only added, not clicked: the tests rely on no device being selected at the start.
        addLine("1 (A)", 1);
        addLine("2 (B)", 2);
        addLine("3 (C)", 3);
        view->command(32794)->trigger();
        window = view->allDevicesWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isVisible());
        table = window->table();
    }

    QString cell(int row, int column) const {
        return table->model()->index(row, column).data().toString();
    }
    // The row showing `address`, wherever sorting put it; -1 for none.
    int rowOf(int address) const {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (cell(row, DeviceList::AddressColumn) == QString::number(address)) {
                return row;
            }
        }
        return -1;
    }
    // True once each row has a serial number and a pressure, which are there only after the device
    // has answered. An empty table also counts as known, so the number of rows needs a check of
    // its own.
    bool everyRowKnown() const {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (cell(row, DeviceList::SerialColumn).isEmpty() ||
                cell(row, DeviceList::PressureColumn).isEmpty()) {
                return false;
            }
        }
        return true;
    }

    AllDevicesWindow* window = nullptr;
    QTableView* table = nullptr;
};

TEST_F(AllDevicesTest, EveryListedDeviceHasItsRowWithoutASelection) {
    ASSERT_EQ(table->model()->rowCount(), 3);
    ASSERT_TRUE(waitFor([&] { return everyRowKnown(); }));
    const QStringList expected[] = {{"1", "1 (A)", "11", "1008", "10", "20", "Нет ошибок"},
                                    {"2", "2 (B)", "22", "2018", "30", "5", "Нет ошибок"},
                                    {"3", "3 (C)", "33", "1005", "50", "7.5", "Нет ошибок"}};
    for (int row = 0; row < 3; ++row) {
        QStringList shown;
        // The columns up to the state have fixed texts. The time of the last answer and the counts
        // depend on how long the test has run, so they are checked only loosely below.
        for (int column = 0; column <= DeviceList::StateColumn; ++column) {
            shown << cell(row, column);
        }
        EXPECT_EQ(shown, expected[row]) << row;
        EXPECT_FALSE(cell(row, DeviceList::LastAnswerColumn).isEmpty());
        EXPECT_TRUE(cell(row, DeviceList::CountsColumn).endsWith(" / 0"));
    }
    // Nobody selected anything: the form shows no device.
    EXPECT_FALSE(view->session().current().has_value());
    EXPECT_EQ(parts.serialLabel->text(), "");
}

TEST_F(AllDevicesTest, ADeviceThatStopsAnsweringShowsItsLastValuesAsStale) {
    // The device must have answered before the fault is set, or there would be no last values to
    // show as stale.
    ASSERT_TRUE(waitFor([&] { return everyRowKnown(); }));
    // Its replies now come from another address: no answer of its own.
    sim->setFault(2, "other-address");
    ASSERT_TRUE(waitFor([&] { return cell(1, DeviceList::StateColumn) == "Нет ответа"; }));
    // Taken once it has stopped answering: a reply may have come meanwhile.
    const QString answeredAt = cell(1, DeviceList::LastAnswerColumn);
    // The index is taken after one wait and last used before the next, because a model index
    // should not be kept while events may change the model.
    const QModelIndex pressure = table->model()->index(1, DeviceList::PressureColumn);
    EXPECT_TRUE(pressure.data(DeviceList::StaleRole).toBool());
    // The text between the brackets is an age that grows with time, so only the value before it
    // and the ending are compared.
    EXPECT_TRUE(pressure.data().toString().startsWith("30 ("));
    EXPECT_TRUE(pressure.data().toString().endsWith(" назад)"));
    EXPECT_EQ(pressure.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    EXPECT_EQ(cell(1, DeviceList::LastAnswerColumn), answeredAt);
    // Three misses in a row, and it is asked less often.
    ASSERT_TRUE(waitFor([&] { return cell(1, DeviceList::StateColumn) == "опрос реже"; }));
    // The others are live.
    const QModelIndex live = table->model()->index(0, DeviceList::PressureColumn);
    // Row 0 is the device at address 1, on the same line as the silent one: staleness belongs to a
    // device, not to the whole table.
    EXPECT_FALSE(live.data(DeviceList::StaleRole).toBool());
    EXPECT_EQ(live.data().toString(), "10");
    EXPECT_EQ(cell(0, DeviceList::StateColumn), "Нет ошибок");
}

TEST_F(AllDevicesTest, DoubleClickSelectsTheDeviceInTheForm) {
    ASSERT_TRUE(waitFor([&] { return everyRowKnown(); }));
    // Nothing has been sorted yet, so row 2 is the device at address 3, with serial number 33.
    const QRect place = table->visualRect(table->model()->index(2, DeviceList::LineColumn));
    // A real double click begins with a single one, so both are sent. They go to the viewport,
    // because visualRect gives its coordinates.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, place.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, place.center());
    ASSERT_TRUE(waitFor([&] { return parts.serialLabel->text() == "33"; }));
    EXPECT_EQ(view->views().selectedLine(), 2);
    ASSERT_TRUE(view->session().current().has_value());
    EXPECT_EQ(view->session().current()->address, 3);
    EXPECT_TRUE(waitFor([&] { return parts.pressureEdit->text() == "50"; }));
}

TEST_F(AllDevicesTest, SortsByAnyColumnAndCopiesRowsAsTabSeparatedText) {
    ASSERT_TRUE(waitFor([&] { return everyRowKnown(); }));
    // Descending pressure is 50, 30, 10, so the addresses come as 3, 2, 1.
    table->horizontalHeader()->setSortIndicator(DeviceList::PressureColumn, Qt::DescendingOrder);
    EXPECT_EQ(rowOf(3), 0);
    EXPECT_EQ(rowOf(1), 2);
    // Ascending temperature is 5, 7.5, 20, so the addresses come as 2, 3, 1. Compared as text,
    // "20" would come before "5" and put address 1 first, so this also shows that numbers are
    // compared.
    table->horizontalHeader()->setSortIndicator(DeviceList::TemperatureColumn, Qt::AscendingOrder);
    EXPECT_EQ(rowOf(2), 0);
    EXPECT_EQ(rowOf(1), 2);
    table->selectRow(rowOf(1));
    const QString text = window->selectedRowsText();
    // trimmed() removes the closing line break, which would otherwise stay in the last cell.
    const QStringList cells = text.trimmed().split('\t');
    ASSERT_EQ(cells.size(), DeviceList::ColumnCount);
    EXPECT_EQ(cells[DeviceList::AddressColumn], "1");
    EXPECT_EQ(cells[DeviceList::SerialColumn], "11");
    EXPECT_EQ(cells[DeviceList::PressureColumn], "10");
    EXPECT_TRUE(text.endsWith('\n'));
    // The key must reach the table for its copy shortcut to act on the selected row.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    // Every row: a line each, in the order shown.
    table->selectAll();
    const QStringList lines = window->selectedRowsText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // The temperature order still holds here. The tab after the digit makes the whole address cell
    // count, so "22" would not pass for "2".
    EXPECT_TRUE(lines[0].startsWith("2\t"));
    EXPECT_TRUE(lines[2].startsWith("1\t"));
}

}  // namespace
