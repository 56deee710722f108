/*
 * Checks the settings dialog against the settings store: tests arrange the store and the machine's
 * ports, build a dialog, work its widgets, and compare the values it returns with what was stored.
 * The dialog takes up ports and stored settings while it is constructed, so both have to be in
 * place before that. The store holds positions in the dialog's lists, while the dialog hands back
 * usable values such as a port name or a baud rate.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "dialogs/CMyDialog.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"
#include "tests/window/GuiTest.h"

namespace {

using namespace SettingsKeys;

class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        setCommandLinePorts({});
        // The names are out of order, so tests can see the dialog sort them: COM1 becomes 0 and
        // COM3 becomes 1.
        machineHas({"COM3", "COM1"});
    }
    void TearDown() override { setSystemPortLister({}); }

    // The lambda keeps its own copy of the list, because it is called after the argument may be
    // gone. A new list has to be set before the dialog is built.
    static void machineHas(const QStringList& ports) {
        setSystemPortLister([ports] { return ports; });
    }

    static std::vector<int> storedIndexes() {
        const auto store = openSettingsStore();
        std::vector<int> values;
        for (const char* key :
             {kPortIndex, kBaudIndex, kDataBitsIndex, kParityIndex, kStopBitsIndex}) {
            // -100 stands for a key without a readable position; -1 cannot serve, as it is stored
            // when a list has no selection.
            values.push_back(readStoredIndex(*store, key).value_or(-100));
        }
        return values;
    }

    // Stops on a text that is not in the list, since setCurrentIndex(-1) would quietly clear the
    // selection. The ASSERT ends this helper, not the calling test.
    static void choose(QComboBox* list, const QString& text) {
        const int index = list->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        list->setCurrentIndex(index);
    }

    static QStringList items(const QComboBox* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) {
            texts << list->itemText(i);
        }
        return texts;
    }
};

TEST_F(SettingsDialogTest, FirstRunCreatesTheDefaultsAndShowsThem) {
    EXPECT_FALSE(storedSettingsExist(*openSettingsStore()));
    CMyDialog dialog;
    // Constructing the dialog is enough to store the defaults, with no OK. They mean COM1, 1200
    // baud, 8 data bits, No and one stop bit.
    EXPECT_EQ(storedIndexes(), std::vector<int>({0, 3, 3, 0, 0}));
    EXPECT_EQ(dialog.windowTitle(), "Настройки");
    EXPECT_EQ(dialog.portList->currentText(), "COM1");
    EXPECT_EQ(dialog.baudList->currentText(), "1200");
    EXPECT_EQ(dialog.dataBitsList->currentText(), "8");
    EXPECT_EQ(dialog.parityList->currentText(), "No");
    EXPECT_EQ(dialog.stopBitsList->currentText(), "1");
}

#ifdef _WIN32
// A line under the machine's key (an older installation, or an
// administrator's for every user) is where a user without one of their own
// starts from; the user's key then holds it, the machine's is only read.
TEST_F(SettingsDialogTest, FirstRunStartsFromTheMachinesLine) {
    QSettings machine(QString::fromUtf8(kWindowsMachineKey), QSettings::NativeFormat);
    const std::pair<const char*, int> line[] = {{kPortIndex, 1},
                                                {kBaudIndex, 6},
                                                {kDataBitsIndex, 2},
                                                {kParityIndex, 2},
                                                {kStopBitsIndex, 2}};
    for (const auto& [key, value] : line) {
        machine.setValue(key, value);
    }
    machine.sync();
    // Stops here when the key could not be written, for instance without the rights for it, as the
    // dialog would then have no machine's line to start from.
    ASSERT_EQ(machine.status(), QSettings::NoError);
    {
        CMyDialog dialog;
        EXPECT_EQ(storedIndexes(), std::vector<int>({1, 6, 2, 2, 2}));
        EXPECT_EQ(dialog.portList->currentText(), "COM3");
        EXPECT_EQ(dialog.baudList->currentText(), "9600");
        EXPECT_EQ(dialog.dataBitsList->currentText(), "7");
    }
    machine.clear();
    machine.sync();
}
#endif

TEST_F(SettingsDialogTest, ListsHoldTheEntriesOfTheTablesInOrder) {
    CMyDialog dialog;
    EXPECT_EQ(dialog.findChild<QComboBox*>("c1011"), dialog.portList);
    EXPECT_EQ(items(dialog.portList), QStringList({"COM1", "COM3"}));
    // Stored settings are positions in these lists, so the order is part of the stored format: a
    // rate inserted before 9600 would make a stored 6 mean another rate.
    EXPECT_EQ(items(dialog.baudList), QStringList({"110", "300", "600", "1200", "2400", "4800",
                                                   "9600", "14400", "19200", "38400"}));
    EXPECT_EQ(items(dialog.dataBitsList), QStringList({"5", "6", "7", "8"}));
    EXPECT_EQ(items(dialog.parityList), QStringList({"No", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(items(dialog.stopBitsList), QStringList({"1", "1.5", "2"}));
    EXPECT_TRUE(dialog.portList->isEditable());
    EXPECT_FALSE(dialog.baudList->isEditable());
    EXPECT_FALSE(dialog.stopBitsList->isEditable());
    EXPECT_EQ(dialog.okButton->text(), "OK");
    EXPECT_EQ(dialog.cancelButton->text(), "Cancel");
    EXPECT_EQ(dialog.size(), QSize(242, 426));
    EXPECT_EQ(dialog.findChild<QCheckBox*>("c1017"), dialog.echoBox);
}

TEST_F(SettingsDialogTest, ChoosingTheSecondSortedPortStoresItsPositionAndName) {
    CMyDialog dialog;
    choose(dialog.portList, "COM3");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.portName, "COM3");
    // The position depends on which ports are present, so the name is stored beside it to find the
    // port again in a changed list.
    EXPECT_EQ(storedIndexes()[0], 1);
    EXPECT_EQ(readStoredPortName(*openSettingsStore()), QString("COM3"));
}

TEST_F(SettingsDialogTest, OkStoresThePositionsAndReturnsTheValues) {
    CMyDialog dialog;
    choose(dialog.baudList, "38400");
    choose(dialog.dataBitsList, "7");
    choose(dialog.parityList, "Even");
    choose(dialog.stopBitsList, "2");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    // Positions and values part here: 38400 is the tenth rate and is stored as 9, and 7 data bits
    // are entry 2 but are returned as 7. For Even and for two stop bits both numbers are 2.
    EXPECT_EQ(storedIndexes(), std::vector<int>({0, 9, 2, 2, 2}));
    EXPECT_EQ(dialog.portName, "COM1");
    EXPECT_EQ(dialog.baudRate, 38400u);
    EXPECT_EQ(dialog.byteSize, 7);
    EXPECT_EQ(dialog.parity, 2);
    EXPECT_EQ(dialog.stopBits, 2);
}

// The echo box: off by default and where nothing is stored, shown as
// stored, and stored (1 or 0) with the rest on OK.
TEST_F(SettingsDialogTest, EchoBoxIsOffByDefaultAndStoredOnOk) {
    {
        CMyDialog first;
        EXPECT_FALSE(first.echoBox->isChecked());
        EXPECT_FALSE(readStoredEcho(*openSettingsStore()));
        QTest::mouseClick(first.echoBox, Qt::LeftButton);
        QTest::mouseClick(first.okButton, Qt::LeftButton);
        EXPECT_TRUE(first.echo);
    }
    EXPECT_EQ(openSettingsStore()->value(kLineEcho).toInt(), 1);
    CMyDialog second;
    EXPECT_TRUE(second.echoBox->isChecked());
    QTest::mouseClick(second.echoBox, Qt::LeftButton);
    QTest::mouseClick(second.okButton, Qt::LeftButton);
    EXPECT_FALSE(second.echo);
    EXPECT_EQ(openSettingsStore()->value(kLineEcho).toInt(), 0);
    // The echo setting has a key of its own, so the five positions are still the defaults.
    EXPECT_EQ(storedIndexes(), std::vector<int>({0, 3, 3, 0, 0}));
}

TEST_F(SettingsDialogTest, CancelStoresNothing) {
    { CMyDialog first; }  // creates the defaults
    const auto store = openSettingsStore();
    // 6 is neither the default 3 nor the 8 of the 19200 chosen below, so the final check tells an
    // untouched store from one that was reset or overwritten.
    store->setValue(kBaudIndex, 6);
    store->sync();
    CMyDialog dialog;
    EXPECT_EQ(dialog.baudList->currentText(), "9600");
    choose(dialog.portList, "COM3");
    choose(dialog.baudList, "19200");
    choose(dialog.parityList, "Odd");
    QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(storedIndexes(), std::vector<int>({0, 6, 3, 0, 0}));
    EXPECT_FALSE(readStoredPortName(*openSettingsStore()).has_value());
}

TEST_F(SettingsDialogTest, WithoutPortsOkReturnsNoNameAndStoresNoPosition) {
    machineHas({});
    CMyDialog dialog;
    EXPECT_EQ(dialog.portList->count(), 0);
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.portName, QString());
    // An empty list has no selection, and that is stored as -1; the other four keep their
    // defaults.
    EXPECT_EQ(storedIndexes(), std::vector<int>({-1, 3, 3, 0, 0}));
}

TEST_F(SettingsDialogTest, StoredPositionOutsideAListLeavesItUnselected) {
    const auto store = openSettingsStore();
    writePortSettings(*store, PortSettings{});
    store->setValue(kStopBitsIndex, -1);
    // 10 is one past the last rate, which is at 9. The full settings written first give the other
    // lists valid positions.
    store->setValue(kBaudIndex, 10);
    store->sync();
    CMyDialog dialog;
    EXPECT_EQ(dialog.stopBitsList->currentIndex(), -1);
    EXPECT_EQ(dialog.baudList->currentIndex(), -1);
    EXPECT_EQ(dialog.dataBitsList->currentText(), "8");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    // No stop-bits selection reads as two stop bits, no rate as 0.
    EXPECT_EQ(dialog.stopBits, 2);
    EXPECT_EQ(dialog.baudRate, 0u);
    // The 10 comes back as -1: OK stores the lists' present selections, not the numbers read
    // earlier.
    EXPECT_EQ(storedIndexes(), std::vector<int>({0, -1, 3, 0, -1}));
}

// A port may be one the machine does not list, so its typed path counts;
// the line settings come from their lists alone.
TEST_F(SettingsDialogTest, TypedTextIsTakenForThePortOnly) {
    CMyDialog dialog;
    // setEditText has no effect on a list that is not editable, so the data bits stay at 8, while
    // the editable port list takes its text.
    dialog.dataBitsList->setEditText("6");
    dialog.portList->setEditText("/dev/ttyUSB9");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.byteSize, 8);
    EXPECT_EQ(dialog.portName, "/dev/ttyUSB9");
}

TEST_F(SettingsDialogTest, StoredNameSelectsItsPortWhereverItNowIs) {
    const auto store = openSettingsStore();
    PortSettings settings;
    // Position and name disagree here: in the sorted list COM1, COM2, COM3 position 0 is COM1,
    // while COM3 has moved to 2. The name has to win.
    settings.portIndex = 0;
    settings.portName = "COM3";
    writePortSettings(*store, settings);
    machineHas({"COM3", "COM1", "COM2"});
    CMyDialog dialog;
    EXPECT_EQ(dialog.portList->currentText(), "COM3");
}

}  // namespace
