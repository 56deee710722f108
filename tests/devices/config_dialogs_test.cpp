// The two dialogs of the menu "Датчик" on their own.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "dialogs/CChangeAddress.h"
#include "dialogs/CSpeedDialog.h"
#include "tests/window/GuiTest.h"

namespace {

// Checks what the address and rate dialogs show, accept and hand back, without a main window or a
// line. One parameterized test types each text of a table into the address dialog: a row with no
// prompt must close it and set newAddress, while a row with a prompt must leave it open after
// exactly that warning. The rate dialog is checked for its list, for the position it returns and
// for the code BaudCodeForIndex makes of that position. Prompts land in a shared record, so tests
// that look at it clear it first.
struct AddressRow {
    const char* name;
    const char* text;
    const char* prompt;  // empty: accepted
    int value;           // newAddress after OK when accepted
};

class ChangeAddressDialogTest : public ::testing::TestWithParam<AddressRow> {
  protected:
    void SetUp() override { recordingPrompts().clear(); }
};

TEST_P(ChangeAddressDialogTest, TakesOnlyAnAddressFrom1To247) {
    const AddressRow& row = GetParam();
    CChangeAddress dialog;
    dialog.show();
    EXPECT_EQ(dialog.addressEdit->text(), "0");
    dialog.addressEdit->setText(row.text);
    // The dialog was opened with show(), which does not block, so the click returns here and the
    // dialog can be examined afterwards.
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    if (QString(row.prompt).isEmpty()) {
        EXPECT_TRUE(recordingPrompts().messages.empty());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.newAddress, row.value);
        return;
    }
    // Exactly one message: "256" is outside both ranges but must bring up only the first warning,
    // not one after the other.
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_EQ(recordingPrompts().messages[0].text, row.prompt);
    EXPECT_EQ(recordingPrompts().messages[0].caption, "Датчик Ворн");
    EXPECT_EQ(recordingPrompts().messages[0].icon, PromptIcon::Warning);
    EXPECT_TRUE(dialog.isVisible());
}

// Two stages of refusal: a text that is no whole number from 0 to 255 gets kByte, and a number
// that passes but is no address gets kRange. So "256" gives kByte and "248" gives kRange.
const char* const kByte = "Enter an integer between 0 and 255.";
const char* const kRange = "Enter an integer between 1 and 247.";

// The rows sit on both sides of each limit: 0 and 1, 247 and 248, 255 and 256. Blanks around the
// number and leading zeros are accepted, a minus sign is not. The names become part of the test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChangeAddressDialogTest,
    ::testing::Values(AddressRow{"Zero", "0", kRange, 0}, AddressRow{"Above247", "248", kRange, 0},
                      AddressRow{"ByteTop", "255", kRange, 0},
                      AddressRow{"AboveAByte", "256", kByte, 0}, AddressRow{"Empty", "", kByte, 0},
                      AddressRow{"Letters", "12a", kByte, 0}, AddressRow{"Signed", "-5", kByte, 0},
                      AddressRow{"Lowest", "1", "", 1}, AddressRow{"Highest", "247", "", 247},
                      AddressRow{"Blanks", " 17 ", "", 17}, AddressRow{"Zeros", "007", "", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeAddressDialog, HasItsTemplate) {
    CChangeAddress dialog;
    EXPECT_EQ(dialog.windowTitle(), "Адрес устройства");
    EXPECT_EQ(dialog.addressEdit->objectName(), "c1008");
    EXPECT_EQ(dialog.okButton->text(), "OK");
    EXPECT_EQ(dialog.cancelButton->text(), "Cancel");
    EXPECT_TRUE(dialog.okButton->isDefault());
    EXPECT_EQ(dialog.addressEdit->geometry(), QRect(122, 54, 60, 22));
    // Without an object name findChild returns the first match, so a second group box or label in
    // the dialog could make these checks look at the wrong one.
    auto* group = dialog.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Изменить адрес");
    auto* label = dialog.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Новый адрес:");
}

TEST(ChangeAddressDialog, CancelKeepsNothing) {
    recordingPrompts().clear();
    CChangeAddress dialog;
    dialog.show();
    dialog.addressEdit->setText("12");
    QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The typed 12 is not taken over: newAddress keeps its initial 0.
    EXPECT_EQ(dialog.newAddress, 0);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

TEST(SpeedDialog, ListsTheTenRatesWithNoneSelected) {
    CSpeedDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Скорость передачи");
    EXPECT_EQ(dialog.rateList->objectName(), "c1011");
    QStringList rates;
    for (int i = 0; i < dialog.rateList->count(); ++i) {
        rates << dialog.rateList->itemText(i);
    }
    // The order matters as much as the texts, since rateIndex and BaudCodeForIndex work with
    // positions in this list.
    EXPECT_EQ(rates, QStringList({"110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                                  "19200", "38400"}));
    EXPECT_EQ(dialog.rateList->currentIndex(), -1);
    auto* group = dialog.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Датчик");
}

TEST(SpeedDialog, OkWithoutAChoiceGivesMinusOne) {
    CSpeedDialog dialog;
    dialog.show();
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // OK is accepted even with nothing chosen, so a caller has to look for -1. The code alone does
    // not tell: 0 also stands for listed rates such as 110.
    EXPECT_EQ(dialog.rateIndex, -1);
    EXPECT_EQ(CSpeedDialog::BaudCodeForIndex(dialog.rateIndex), 0);
}

TEST(SpeedDialog, OkGivesThePositionOfTheChosenRate) {
    CSpeedDialog dialog;
    dialog.show();
    dialog.rateList->setCurrentIndex(dialog.rateList->findText("9600"));
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.rateIndex, 6);
}

TEST(SpeedDialog, ATypedRateIsNoChoice) {
    CSpeedDialog dialog;
    dialog.show();
    // A listed rate is chosen first and then typed over. Setting the text leaves the combo box's
    // current index at 3, so the -1 shows that the dialog goes by the text.
    dialog.rateList->setCurrentIndex(3);
    dialog.rateList->lineEdit()->setText("9601");
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.rateIndex, -1);
}

TEST(SpeedDialog, BaudCodesByPosition) {
    // Only four positions have a code of their own: 2400 gives 1, 4800 gives 2, 9600 gives 3 and
    // 19200 gives 4. The 0 between the last two is 14400.
    const std::vector<int> expected{0, 0, 0, 0, 1, 2, 3, 0, 4, 0};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CSpeedDialog::BaudCodeForIndex(i), expected[static_cast<size_t>(i)]) << i;
    }
    // One step past either end of the list gives 0 as well.
    EXPECT_EQ(CSpeedDialog::BaudCodeForIndex(-1), 0);
    EXPECT_EQ(CSpeedDialog::BaudCodeForIndex(10), 0);
}

}  // namespace
