/*
 * Runs the real message box and file dialogs behind `prompts()` and checks what the user would see
 * and what the caller gets back. Each test registers a callback with `WhenModalShown` before
 * making the call, because the call returns only once the dialog is closed. The callback copies
 * the dialog's state into locals and then closes it, and the checks on those copies follow the
 * return.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QTest>

#include "dialogs/Prompts.h"
#include "tests/window/GuiTest.h"

namespace {

// The real boxes, not the recording ones, for the length of a test.
class DialogPromptsTest : public ::testing::Test {
  protected:
    void SetUp() override { setPrompts(nullptr); }
    // The prompts object is shared by the whole program, so the recording one goes back for the
    // tests that run next.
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
    // A non-null marker that is never dereferenced: the null check below can pass only if the
    // callback overwrote it.
    QWidget* owner = reinterpret_cast<QWidget*>(1);
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // A failed assertion here leaves only the lambda, not the test.
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        owner = box->parentWidget();
        for (QAbstractButton* button : box->buttons()) {
            // Drops the mnemonic marker, so that "&OK" compares as "OK".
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
    // Button order varies with the platform's style, so both lists are compared sorted.
    buttonTexts.sort();
    EXPECT_EQ(buttonTexts, row.buttonTexts);
}

// Expected texts must be in code point order: Latin "OK" comes before Cyrillic "Отмена". Yes/No
// appears twice so that a fixed answer would fail one row.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageBoxTest,
    ::testing::Values(
        BoxRow{PromptButtons::Ok, QMessageBox::Ok, PromptAnswer::Ok, {"OK"}},
        BoxRow{PromptButtons::YesNo, QMessageBox::No, PromptAnswer::No, {"Да", "Нет"}},
        BoxRow{PromptButtons::YesNo, QMessageBox::Yes, PromptAnswer::Yes, {"Да", "Нет"}},
        BoxRow{
            PromptButtons::OkCancel, QMessageBox::Cancel, PromptAnswer::Cancel, {"OK", "Отмена"}}));

// Qt's own file dialogs, in Russian whatever the system's locale, never the
// desktop's native ones, which follow the system's.
struct FileDialogRow {
    const char* name;
    bool folder;
};

class FileDialogTest : public DialogPromptsTest,
                       public ::testing::WithParamInterface<FileDialogRow> {};

TEST_P(FileDialogTest, IsQtsOwnInRussian) {
    bool shown = false;
    // Starts at the failing value, so only the callback can clear it.
    bool native = true;
    QStringList buttonTexts;
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        shown = true;
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        // The search is recursive and also finds buttons inside nested widgets, hence the check
        // for one text rather than an exact list.
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            buttonTexts << button->text().remove('&');
        }
        // Rejecting is what makes the returned path empty.
        dialog->reject();
    });
    const QString chosen = GetParam().folder
                               ? prompts().chooseFolder("Выберите папку", QDir::tempPath())
                               : prompts().saveFileName("Сохранить", QDir::tempPath(), "*.txt");
    EXPECT_TRUE(chosen.isEmpty());
    ASSERT_TRUE(shown);
    EXPECT_FALSE(native);
    EXPECT_TRUE(buttonTexts.contains("Отмена")) << buttonTexts.join(", ").toStdString();
    // A default-constructed `QLocale` is the application's default, not the system's.
    EXPECT_EQ(QLocale().language(), QLocale::Russian);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileDialogTest,
                         ::testing::Values(FileDialogRow{"Folder", true},
                                           FileDialogRow{"SaveFile", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
