/*
 * Runs the message box behind prompts() once for each row of buttons, press and answer, with the
 * recording prompts swapped out for the length of the test. The callback is handed to
 * WhenModalShown before message() is called; it copies out what the box shows and then clicks, and
 * the click decides the answer message() returns. The copies are compared after that call.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include "tests/app/GuiTest.h"
#include "ui/Prompts.h"

namespace {

// The real boxes, not the recording ones, for the length of a test.
class DialogPromptsTest : public ::testing::Test {
  protected:
    void SetUp() override { setPrompts(nullptr); }
    // The prompts in use are shared by the whole test program, so the recording ones go back in
    // for whatever runs next.
    void TearDown() override { setPrompts(&recordingPrompts()); }
};

struct BoxRow {
    PromptButtons buttons;
    QMessageBox::StandardButton press;
    PromptAnswer answer;
    // Qt's Russian texts, sorted; its translation keeps "OK" as it is.
    QStringList buttonTexts;
};

void PrintTo(const BoxRow& row, std::ostream* out) {
    *out << "press " << static_cast<int>(row.press);
}

class MessageBoxTest : public DialogPromptsTest, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(MessageBoxTest, ShowsAnOwnerlessBoxInRussianAndReturnsThePress) {
    const BoxRow& row = GetParam();
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttonTexts;
    // A pointer that is not null and is never followed: the nullptr expected below can then come
    // only from the callback having read the box.
    QWidget* owner = reinterpret_cast<QWidget*>(1);
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        owner = box->parentWidget();
        for (QAbstractButton* button : box->buttons()) {
            // Qt marks a button's shortcut letter with '&', which is not part of the expected
            // words.
            buttonTexts << button->text().remove('&');
        }
        QTest::mouseClick(box->button(row.press), Qt::LeftButton);
    });
    const PromptAnswer answer =
        prompts().message("Ошибка открытия порта!", "Error", PromptIcon::Warning, row.buttons);
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(text, "Ошибка открытия порта!");
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(owner, nullptr);
    // The order of the buttons depends on the platform's layout, so both lists are compared
    // sorted.
    buttonTexts.sort();
    EXPECT_EQ(buttonTexts, row.buttonTexts);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageBoxTest,
    ::testing::Values(
        BoxRow{PromptButtons::Ok, QMessageBox::Ok, PromptAnswer::Ok, {"OK"}},
        BoxRow{PromptButtons::YesNo, QMessageBox::No, PromptAnswer::No, {"Да", "Нет"}},
        BoxRow{PromptButtons::YesNo, QMessageBox::Yes, PromptAnswer::Yes, {"Да", "Нет"}},
        BoxRow{
            PromptButtons::OkCancel, QMessageBox::Cancel, PromptAnswer::Cancel, {"OK", "Отмена"}}));

}  // namespace
