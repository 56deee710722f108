// "Добавить" with its dialog and "Удалить" on the real form.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "devices/DeviceListCommands.h"
#include "dialogs/CDevDialog.h"
#include "tests/devices/FormFixture.h"

namespace {

// Adds and deletes device lines through the real form's buttons and dialog, and checks that the
// visible list and the session's address list keep the same entries in the same order. The typed
// text is judged only after the dialog has handed it over, so bad and repeated addresses show up
// as recorded message boxes and not as lines. Adding leaves the selection empty, so a deletion
// needs a clicked line first.
class DeviceListTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        // One device far from the addresses typed below, so that a selected
        // line finds nothing to poll.
        openLine({"addr=247,behaviour=silent"});
    }

    // Reads the list view's model and not the session, so that a comparison with
    // deviceList().addresses() sets two separate records against each other.
    QStringList lines() const {
        QStringList texts;
        for (int row = 0; row < parts.connectionList->model()->rowCount(); ++row) {
            texts << LineText(parts.connectionList, row);
        }
        return texts;
    }
};

constexpr const char* kDuplicate = "Устройство уже в списке";
constexpr const char* kBadAddress = "Номер устройства: число от 1 до 247";

struct AddCase {
    const char* name;
    std::vector<const char*> typed;          // one "Добавить" each
    // A typed address is listed as its number and a blank, "5 "; a found device has its name after
    // that, as in "5 (ABCD)".
    std::vector<const char*> expectedLines;  // the list afterwards
    std::vector<uint8_t> expectedAddresses;
    std::vector<const char*> warnings;  // the message boxes, in order
};

class AddDeviceTest : public DeviceListTest, public ::testing::WithParamInterface<AddCase> {};

// In the FiveTwice row the first 5 gives a line and an address, the second only a warning: one
// line, one address, one box. LeadingZeroIsTheSameDevice ends the same way, because 05 counts as
// the number 5.
TEST_P(AddDeviceTest, KeepsLinesAndAddressesAlike) {
    const AddCase& c = GetParam();
    for (const char* text : c.typed) {
        addThroughDialog(QString::fromUtf8(text));
    }
    QStringList expected;
    for (const char* line : c.expectedLines) {
        expected << QString::fromUtf8(line);
    }
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(view->session().deviceList().addresses(), c.expectedAddresses);

    const auto& messages = recordingPrompts().messages;
    ASSERT_EQ(messages.size(), c.warnings.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].text, QString::fromUtf8(c.warnings[i]));
        EXPECT_EQ(messages[i].caption, "Tolmex");
        EXPECT_EQ(messages[i].icon, PromptIcon::Warning);
    }
    // Adding selects nothing, so no worker was started.
    EXPECT_EQ(view->views().selectedLine(), -1);
    EXPECT_EQ(view->session().workers().tracked(), 0u);
}

// Only what is polled is listed: an address out of 1 to 247 (0 would be
// the broadcast, which every device obeys) is refused, not cut to 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddDeviceTest,
    ::testing::Values(AddCase{"Five", {"5"}, {"5 "}, {5}, {}},
                      AddCase{"FiveTwice", {"5", "5"}, {"5 "}, {5}, {kDuplicate}},
                      AddCase{"TwelveBeside123", {"123", "12"}, {"123 ", "12 "}, {123, 12}, {}},
                      AddCase{"LeadingZeroIsTheSameDevice", {"5", "05"}, {"5 "}, {5}, {kDuplicate}},
                      AddCase{"BlanksAround", {" 7 "}, {"7 "}, {7}, {}},
                      AddCase{"FirstAndLast", {"1", "247"}, {"1 ", "247 "}, {1, 247}, {}},
                      AddCase{"BroadcastIsRefused", {"0"}, {}, {}, {kBadAddress}},
                      AddCase{"ReservedIsRefused", {"248"}, {}, {}, {kBadAddress}},
                      AddCase{"ThreeHundredIsRefused", {"300"}, {}, {}, {kBadAddress}},
                      AddCase{"FourDigitsAreRefused", {"1234"}, {}, {}, {kBadAddress}},
                      AddCase{
                          "LettersAreRefused", {"ab", "5x"}, {}, {}, {kBadAddress, kBadAddress}},
                      AddCase{"EmptyIsRefused", {""}, {}, {}, {kBadAddress}},
                      AddCase{"SignIsRefused", {"-1", "+9"}, {}, {}, {kBadAddress, kBadAddress}}),
    [](const auto& info) { return std::string(info.param.name); });

// The line is put in directly, with a name that no typed line has. "5 " and "5 (ABCD)" differ as
// text, so the duplicate has to be found by the address.
TEST_F(DeviceListTest, TypedAfterAFoundLineOfTheSameAddressIsADuplicate) {
    appendDeviceLine(view->session(), "5 (ABCD)", 5);
    addThroughDialog("5");
    EXPECT_EQ(lines(), QStringList{"5 (ABCD)"});
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_EQ(recordingPrompts().messages[0].text, "Устройство уже в списке");
}

TEST_F(DeviceListTest, CancelAddsNothing) {
    WhenModalShown([](QWidget* dialog) {
        // 7 would be a valid address, so nothing but Cancel keeps it from the list. c1008 is the
        // address field.
        QTest::keyClicks(dialog->findChild<QLineEdit*>("c1008"), "7");
        QTest::mouseClick(dialog->findChild<QPushButton*>("c2"), Qt::LeftButton);
    });
    QTest::mouseClick(parts.addButton, Qt::LeftButton);
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(view->session().deviceList().empty());
}

TEST_F(DeviceListTest, DialogIsTheAddDeviceTemplate) {
    CDevDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Добавить устройство");
    EXPECT_EQ(dialog.okButton->text(), "OK");
    EXPECT_TRUE(dialog.okButton->isDefault());
    EXPECT_EQ(dialog.cancelButton->text(), "Cancel");
    EXPECT_EQ(dialog.addressEdit->objectName(), "c1008");
    EXPECT_TRUE(dialog.addressText.isEmpty());
    dialog.addressEdit->setText("Д12x");
    // accept() is called directly, without showing the dialog. It stores the text unchecked;
    // refusing it is left to the command that uses the dialog.
    dialog.accept();
    // Whole: a longer text is refused, not cut to an address it never said.
    EXPECT_EQ(dialog.addressText, "Д12x");
}

// The middle line goes, so that a slip by one row would leave a different pair: 9 and 31, or 31
// and 4.
TEST_F(DeviceListTest, DeleteTheSecondOfThree) {
    addThroughDialog("9");
    addThroughDialog("31");
    addThroughDialog("4");
    clickLine(1);
    ASSERT_EQ(view->views().selectedLine(), 1);

    QTest::mouseClick(parts.deleteButton, Qt::LeftButton);

    EXPECT_EQ(lines(), (QStringList{"9 ", "4 "}));
    EXPECT_EQ(view->session().deviceList().addresses(), (std::vector<uint8_t>{9, 4}));
    // After the removal row 1 holds the line for 4. An index kept from before would silently point
    // at that device, so the form's own record and the list view's selection must both be empty.
    EXPECT_EQ(view->views().selectedLine(), -1);
    EXPECT_EQ(SelectedLine(parts.connectionList), -1);
    EXPECT_TRUE(recordingPrompts().messages.empty());
    // The deleted line's device is no longer shown, and no other line was
    // taken for a selection.
    EXPECT_FALSE(view->selectedDeviceTicks().isPolling());
}

TEST_F(DeviceListTest, DeleteWithNothingSelectedWarns) {
    addThroughDialog("9");
    addThroughDialog("4");

    // Two lines are there and neither is selected, since adding selects nothing. The command must
    // warn and not fall back on the first or last line.
    QTest::mouseClick(parts.deleteButton, Qt::LeftButton);

    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    const auto& m = recordingPrompts().messages[0];
    EXPECT_EQ(m.text, "Ничего не выбрано");
    EXPECT_EQ(m.caption, "Внимание");
    EXPECT_EQ(m.icon, PromptIcon::Warning);
    EXPECT_EQ(lines(), (QStringList{"9 ", "4 "}));
    EXPECT_EQ(view->session().deviceList().addresses(), (std::vector<uint8_t>{9, 4}));
}

}  // namespace
