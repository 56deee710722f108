// "Настройки" with a line behind the network: the choice, the address's
// parts, its faults and what is stored beside the five positions.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include "dialogs/CMyDialog.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"
#include "tests/window/GuiTest.h"

namespace {

using namespace SettingsKeys;

// Starts from an empty store, no command-line ports and two fixed machine ports. The lister names
// COM3 first, but the dialog sorts, so stored position 0 means COM1 and 1 means COM3.
class NetworkLineDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        setCommandLinePorts({});
        setSystemPortLister([] { return QStringList{"COM3", "COM1"}; });
    }
    // The lister and the command-line ports outlive the fixture, so they are emptied here to keep
    // them from later tests.
    void TearDown() override {
        setSystemPortLister({});
        setCommandLinePorts({});
    }

    // Reads the five positions through a store opened anew, in the order port, baud, data bits,
    // parity, stop bits. A key that yields no position reads as -100, which stays distinct from
    // -1, a stored lack of selection.
    static std::vector<int> storedIndexes() {
        const auto store = openSettingsStore();
        std::vector<int> values;
        for (const char* key :
             {kPortIndex, kBaudIndex, kDataBitsIndex, kParityIndex, kStopBitsIndex}) {
            values.push_back(readStoredIndex(*store, key).value_or(-100));
        }
        return values;
    }

    // Clicks "Адрес в сети" and types the address's parts as a user would.
    static void typeAddress(CMyDialog& dialog, const QString& kind, const QString& host, int port) {
        // The click goes near the left edge because a radio button takes clicks on its indicator
        // and label, and the centre of a wide one may lie outside both.
        QTest::mouseClick(dialog.networkChoice, Qt::LeftButton, {}, QPoint(4, 6));
        ASSERT_TRUE(dialog.networkChoice->isChecked());
        const int kindRow = dialog.kindList->findText(kind);
        ASSERT_GE(kindRow, 0) << kind.toStdString();
        dialog.kindList->setCurrentIndex(kindRow);
        // Selecting first makes the keys replace the old text. An empty host sends no keys, so the
        // field then keeps what it had.
        dialog.hostEdit->selectAll();
        QTest::keyClicks(dialog.hostEdit, host);
        dialog.tcpPortBox->selectAll();
        QTest::keyClicks(dialog.tcpPortBox, QString::number(port));
    }
};

TEST_F(NetworkLineDialogTest, OffersTheMachinesPortsFirstAndTheThreeKinds) {
    CMyDialog dialog;
    EXPECT_TRUE(dialog.machinePortChoice->isChecked());
    EXPECT_TRUE(dialog.portList->isEnabled());
    EXPECT_FALSE(dialog.hostEdit->isEnabled());
    EXPECT_FALSE(dialog.kindList->isEnabled());
    QStringList kinds;
    for (int i = 0; i < dialog.kindList->count(); ++i) {
        kinds << dialog.kindList->itemText(i);
    }
    EXPECT_EQ(kinds, QStringList({"RTU через TCP (socket://)", "RFC 2217 (rfc2217://)",
                                  "Modbus TCP (modbus-tcp://)"}));
    // Choosing the network swaps which group is enabled, the port list against the address fields,
    // while the baud list has to stay usable after the switch.
    QTest::mouseClick(dialog.networkChoice, Qt::LeftButton, {}, QPoint(4, 6));
    EXPECT_FALSE(dialog.portList->isEnabled());
    EXPECT_TRUE(dialog.hostEdit->isEnabled());
    EXPECT_TRUE(dialog.baudList->isEnabled()) << "the far end's port still needs its settings";
}

// The five positions as before, the machine's port kept, the address
// beside them; the next dialog shows the address chosen.
TEST_F(NetworkLineDialogTest, StoresTheAddressBesideTheFiveAndShowsItNextTime) {
    {
        // The block ends this dialog before the store is read, so what follows comes from storage
        // and not from a live dialog.
        CMyDialog dialog;
        dialog.portList->setCurrentIndex(dialog.portList->findText("COM3"));
        dialog.baudList->setCurrentIndex(dialog.baudList->findText("19200"));
        dialog.parityList->setCurrentIndex(dialog.parityList->findText("Even"));
        typeAddress(dialog, "Modbus TCP (modbus-tcp://)", "gw-east.plant", 502);
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.networkLine);
        EXPECT_EQ(dialog.portName, "modbus-tcp://gw-east.plant:502");
        EXPECT_EQ(dialog.baudRate, 19200u);
        EXPECT_EQ(dialog.parity, 2);
    }
    // COM3 is 1, 19200 is the ninth rate and so 8, 8 data bits are 3, Even is 2 and one stop bit
    // is 0. The address takes no place among them: position 1 still names the machine's port.
    EXPECT_EQ(storedIndexes(), std::vector<int>({1, 8, 3, 2, 0}));
    const auto store = openSettingsStore();
    EXPECT_EQ(store->value(kLineAddress).toString(), "modbus-tcp://gw-east.plant:502");
    EXPECT_EQ(readStoredPortName(*store), QString("COM3"));

    CMyDialog again;
    EXPECT_TRUE(again.networkChoice->isChecked());
    EXPECT_FALSE(again.portList->isEnabled());
    EXPECT_EQ(again.kindList->currentText(), "Modbus TCP (modbus-tcp://)");
    EXPECT_EQ(again.hostEdit->text(), "gw-east.plant");
    EXPECT_EQ(again.tcpPortBox->value(), 502);
    EXPECT_EQ(again.portList->currentText(), "COM3");
    EXPECT_EQ(again.baudList->currentText(), "19200");

    // Back to the machine's port: the address is no longer the line.
    QTest::mouseClick(again.machinePortChoice, Qt::LeftButton, {}, QPoint(4, 6));
    QTest::mouseClick(again.okButton, Qt::LeftButton);
    EXPECT_FALSE(again.networkLine);
    EXPECT_EQ(again.portName, "COM3");
    // The address key is removed outright while the five positions stay, so switching back loses
    // none of the line settings.
    EXPECT_FALSE(openSettingsStore()->contains(kLineAddress));
    EXPECT_EQ(storedIndexes(), std::vector<int>({1, 8, 3, 2, 0}));
}

// Settings written before network lines existed read as they did.
TEST_F(NetworkLineDialogTest, SettingsWithoutAnAddressChooseTheMachinesPort) {
    {
        const auto store = openSettingsStore();
        // Neither an address nor a port name is written, so position 1 alone has to lead the
        // dialog to COM3, and position 6 to 9600.
        for (const auto& [key, value] : {std::pair{kPortIndex, 1},
                                         {kBaudIndex, 6},
                                         {kDataBitsIndex, 3},
                                         {kParityIndex, 0},
                                         {kStopBitsIndex, 0}}) {
            store->setValue(key, value);
        }
        // The dialog is not handed this store, so the values are flushed before it is built.
        store->sync();
        const auto read = readPortSettings(*store);
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->lineAddress);
        EXPECT_EQ(chosenLine(*read), std::nullopt);
    }
    CMyDialog dialog;
    EXPECT_TRUE(dialog.machinePortChoice->isChecked());
    EXPECT_EQ(dialog.portList->currentText(), "COM3");
    EXPECT_EQ(dialog.baudList->currentText(), "9600");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.portName, "COM3");
    EXPECT_FALSE(openSettingsStore()->contains(kLineAddress));
}

// A whole address pasted into the host field, or typed where the port
// goes, is split into its kind, host and port.
TEST_F(NetworkLineDialogTest, APastedAddressIsSplitIntoItsParts) {
    CMyDialog dialog;
    QTest::mouseClick(dialog.networkChoice, Qt::LeftButton, {}, QPoint(4, 6));
    QTest::keyClicks(dialog.hostEdit, "rfc2217://[fd00::7]:4002");
    // Return splits the text. The brackets belong to the written form of an IPv6 address: the
    // field shows fd00::7, and they come back when OK joins the parts, where they keep the host's
    // colons apart from the port's.
    QTest::keyClick(dialog.hostEdit, Qt::Key_Return);
    EXPECT_EQ(dialog.kindList->currentText(), "RFC 2217 (rfc2217://)");
    EXPECT_EQ(dialog.hostEdit->text(), "fd00::7");
    EXPECT_EQ(dialog.tcpPortBox->value(), 4002);
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.portName, "rfc2217://[fd00::7]:4002");

    // Written whole and accepted at once, it is still the line.
    CMyDialog whole;
    ASSERT_TRUE(whole.networkChoice->isChecked());
    whole.hostEdit->selectAll();
    QTest::keyClicks(whole.hostEdit, "modbus-tcp://gw:1502");
    // No Return is pressed and accept() is called directly, so accepting has to split the pending
    // text itself before it builds the line.
    whole.accept();
    EXPECT_EQ(whole.addressFault->text(), "");
    EXPECT_EQ(whole.portName, "modbus-tcp://gw:1502");
    EXPECT_EQ(whole.kindList->currentText(), "Modbus TCP (modbus-tcp://)");
    EXPECT_EQ(whole.hostEdit->text(), "gw");

    CMyDialog typed;
    // The stored address would choose the network again, so the machine's port is chosen first. A
    // full address in that list still makes a network line, despite the choice clicked here.
    QTest::mouseClick(typed.machinePortChoice, Qt::LeftButton, {}, QPoint(4, 6));
    typed.portList->setEditText("socket://10.1.2.3:4001");
    QTest::mouseClick(typed.okButton, Qt::LeftButton);
    EXPECT_EQ(typed.result(), QDialog::Accepted);
    EXPECT_TRUE(typed.networkLine);
    EXPECT_EQ(typed.portName, "socket://10.1.2.3:4001");
    EXPECT_EQ(openSettingsStore()->value(kLineAddress).toString(), "socket://10.1.2.3:4001");
}

// One faulty address and the single line expected for it. A non-empty portText decides the route,
// and host is then not used.
struct BadAddress {
    const char* host;      // typed into the host field; empty: nothing typed
    const char* portText;  // typed where the port goes instead, when given
    const char* fault;
};

class BadAddressTest : public NetworkLineDialogTest,
                       public ::testing::WithParamInterface<BadAddress> {};

// The dialog stays open with one line that says what is wrong, and
// stores nothing.
TEST_P(BadAddressTest, KeepsTheDialogOpenWithOneLine) {
    { CMyDialog first; }  // the defaults
    CMyDialog dialog;
    // A dialog that was not shown is not visible, so without this the isVisible check below would
    // fail whatever OK did.
    dialog.show();
    if (*GetParam().portText) {
        dialog.portList->setEditText(GetParam().portText);
    } else {
        typeAddress(dialog, "RTU через TCP (socket://)", GetParam().host, 4001);
    }
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.addressFault->text(), QString::fromUtf8(GetParam().fault));
    EXPECT_FALSE(dialog.addressFault->text().contains('\n'));
    EXPECT_FALSE(openSettingsStore()->contains(kLineAddress));
    // Mending it clears the line and lets OK through.
    if (!*GetParam().portText) {
        dialog.hostEdit->selectAll();
        QTest::keyClicks(dialog.hostEdit, "127.0.0.1");
        EXPECT_TRUE(dialog.addressFault->text().isEmpty());
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.portName, "socket://127.0.0.1:4001");
    }
}

INSTANTIATE_TEST_SUITE_P(
    NetworkLineDialogTest, BadAddressTest,
    ::testing::Values(BadAddress{"", "", "В адресе нет имени узла"},
                      BadAddress{"plant gateway", "", "В адресе нет имени узла"},
                      BadAddress{"", "xyz://gw:502",
                                 "Неизвестный вид адреса: нужен socket://, rfc2217:// или "
                                 "modbus-tcp://"},
                      BadAddress{"", "socket://gw:70000",
                                 "В адресе нет номера порта от 1 до 65535"},
                      BadAddress{"", "socket://:4001", "В адресе нет имени узла"}));

// An address the window was started on (--port) is the one offered while
// no line has been chosen.
TEST_F(NetworkLineDialogTest, AnAddressGivenAtStartIsOfferedAndNotListedAsAPort) {
    // SetUp emptied the store, so no stored line competes with this one. It has to be set before
    // the dialog is built, which fills its fields from it.
    setCommandLinePorts({"socket://127.0.0.1:4555"});
    CMyDialog dialog;
    EXPECT_EQ(dialog.portList->findText("socket://127.0.0.1:4555"), -1);
    EXPECT_TRUE(dialog.networkChoice->isChecked());
    EXPECT_EQ(dialog.hostEdit->text(), "127.0.0.1");
    EXPECT_EQ(dialog.tcpPortBox->value(), 4555);
}

}  // namespace
