/*
 * Tests the dialog that asks for an export's dates, times, interval and folder. The tests set its
 * controls directly or by mouse click, press OK or Cancel, and then read the dialog's public
 * values and the prompts recorded by ExportPrompts. The dialog is first used as a plain shown
 * window, which stays open after a refused OK, and at the end through the blocking DoModal. The
 * chosen folder is kept in stored settings between dialogs, so tests that depend on the starting
 * folder clear those settings before making one.
 */
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ExportPrompts.h"
#include "TempDir.h"
#include "dialogs/CSaveData.h"

namespace {

// The cast gives null for a control of another class. Callers use the result unchecked, so the id
// must belong to a line edit.
QLineEdit* editOf(CSaveData& d, int id) {
    return qobject_cast<QLineEdit*>(d.control(id));
}
QDateEdit* pickerOf(CSaveData& d, int id) {
    return qobject_cast<QDateEdit*>(d.control(id));
}

class SaveDataDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder of an earlier test's export would be the start.
        ClearStoredSettings();
        // Made after the settings are cleared, because the constructor already reads the stored
        // folder.
        dialog = std::make_unique<CSaveData>();
        dialog->show();
        // The window must be on screen before mouse clicks and focus can be tested.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void clickOk() { QTest::mouseClick(dialog->okButton(), Qt::LeftButton); }

    ExportPrompts prompts;
    std::unique_ptr<CSaveData> dialog;
};

TEST_F(SaveDataDialog, OpensWithTheDefaults) {
    EXPECT_EQ(dialog->windowTitle(), "Временные настройки");
    EXPECT_EQ(dialog->size(), QSize(372, 192));
    EXPECT_EQ(pickerOf(*dialog, CSaveData::IDC_START_DATE)->date(), QDate::currentDate());
    EXPECT_EQ(pickerOf(*dialog, CSaveData::IDC_END_DATE)->date(), QDate::currentDate());
    EXPECT_TRUE(pickerOf(*dialog, CSaveData::IDC_START_DATE)->calendarPopup());
    for (int id : {CSaveData::IDC_START_HOUR, CSaveData::IDC_START_MINUTE, CSaveData::IDC_END_HOUR,
                   CSaveData::IDC_END_MINUTE}) {
        EXPECT_EQ(editOf(*dialog, id)->text(), "0") << id;
    }
    EXPECT_EQ(editOf(*dialog, CSaveData::IDC_INTERVAL)->text(), "1");
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    EXPECT_EQ(dialog->folder, home);
    EXPECT_EQ(dialog->folderLabel->text(), CSaveData::folderLabelText(home));
    EXPECT_EQ(dialog->folderLabel->geometry(), QRect(220, 97, 100, 18));
    EXPECT_TRUE(dialog->folderLabel->isVisible());
}

// Shows how freely numbers are read: blanks around the number and a leading plus are accepted, so
// " 25" gives 25 and "\t+7 " gives 7. The interval is the largest 32-bit int, the top of its
// range.
TEST_F(SaveDataDialog, AcceptsAndTakesTheValues) {
    pickerOf(*dialog, CSaveData::IDC_START_DATE)->setDate(QDate(2012, 3, 5));
    pickerOf(*dialog, CSaveData::IDC_END_DATE)->setDate(QDate(2012, 3, 6));
    const std::pair<int, const char*> texts[] = {{CSaveData::IDC_START_HOUR, " 25"},
                                                 {CSaveData::IDC_START_MINUTE, "\t+7 "},
                                                 {CSaveData::IDC_END_HOUR, "-3"},
                                                 {CSaveData::IDC_END_MINUTE, "60"},
                                                 {CSaveData::IDC_INTERVAL, "2147483647"}};
    for (const auto& [id, text] : texts) {
        editOf(*dialog, id)->setText(QString::fromUtf8(text));
    }
    clickOk();
    EXPECT_TRUE(prompts.messages.empty()) << prompts.texts().join("|").toStdString();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    // Hours and minutes get no range test here.
    EXPECT_EQ(dialog->startHour, 25);
    EXPECT_EQ(dialog->startMinute, 7);
    EXPECT_EQ(dialog->endHour, -3);
    EXPECT_EQ(dialog->endMinute, 60);
    EXPECT_EQ(dialog->interval, 2147483647);
    EXPECT_EQ(dialog->startDate.Format("%d.%m.%Y"), "05.03.2012");
    EXPECT_EQ(dialog->endDate.Format("%d.%m.%Y"), "06.03.2012");
}

// One refused input: the control it is put into, the text, and the prompt expected for it.
struct Refusal {
    int id;
    const char* text;
    const char* message;
};

class SaveDataRefusal : public SaveDataDialog, public ::testing::WithParamInterface<Refusal> {};

// A refused OK must show one warning, leave the dialog open and not accepted, and put the focus on
// the failing field so that the user can correct it.
TEST_P(SaveDataRefusal, ShowsTheFrameworksPromptAndStaysOpen) {
    QLineEdit* e = editOf(*dialog, GetParam().id);
    e->setText(QString::fromUtf8(GetParam().text));
    clickOk();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, QString::fromUtf8(GetParam().message));
    EXPECT_EQ(prompts.messages[0].caption, "Датчик Ворн");
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->focusWidget(), e);
}

const char kInteger[] = "Enter an integer.";
const char kRange[] = "Enter an integer between 1 and 2147483647.";

// Text that does not parse gets the integer message, and a number that parses but is out of range
// gets the other. So 0 and -5 fail the interval's range, while 2147483648, one above the largest
// int, already fails as an integer. An empty text, a blank between digits, a trailing point, a
// lone sign and a digit outside ASCII are refused as well.
INSTANTIATE_TEST_SUITE_P(Texts, SaveDataRefusal,
                         ::testing::Values(Refusal{CSaveData::IDC_INTERVAL, "0", kRange},
                                           Refusal{CSaveData::IDC_INTERVAL, "-5", kRange},
                                           Refusal{CSaveData::IDC_INTERVAL, "2147483648", kInteger},
                                           Refusal{CSaveData::IDC_START_HOUR, "a", kInteger},
                                           Refusal{CSaveData::IDC_START_HOUR, "", kInteger},
                                           Refusal{CSaveData::IDC_END_HOUR, "1 2", kInteger},
                                           Refusal{CSaveData::IDC_START_MINUTE, "5.", kInteger},
                                           Refusal{CSaveData::IDC_END_MINUTE, "+", kInteger},
                                           Refusal{CSaveData::IDC_END_MINUTE, "٣", kInteger}));

// Both fields are wrong, and the interval was set first, yet the end minute is reported. "0" is a
// valid integer, so the interval fails only at its range test, which comes after the end minute
// has been read.
TEST_F(SaveDataDialog, TheFirstFailingFieldInTemplateOrderIsReported) {
    editOf(*dialog, CSaveData::IDC_INTERVAL)->setText("0");
    editOf(*dialog, CSaveData::IDC_END_MINUTE)->setText("x");
    clickOk();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, kInteger);
    // Corrected, OK goes on to the interval's range.
    editOf(*dialog, CSaveData::IDC_END_MINUTE)->setText("1");
    clickOk();
    // The recorder was not cleared, so the second refusal brings the count to two.
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[1].text, kRange);
    editOf(*dialog, CSaveData::IDC_INTERVAL)->setText("3");
    clickOk();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->interval, 3);
}

TEST_F(SaveDataDialog, BrowsingShowsTheFolderCutToNineCharacters) {
    const QString before = dialog->folderLabel->text();
    // Each click on the browse button takes the next answer, so the order here is the order of the
    // clicks below. The empty one stands for a cancelled folder prompt.
    prompts.folders = {"/data/x", "/data/Measurements", "/данные/замеры", ""};
    QPushButton* browse = qobject_cast<QPushButton*>(dialog->control(CSaveData::IDC_BROWSE));
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->text(), "...");

    // The folder is kept and shown with the system's separators.
    const auto native = [](const char* path) { return QDir::toNativeSeparators(path); };
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(dialog->folder, native("/data/x"));
    EXPECT_EQ(dialog->folderLabel->text(), "\"" + native("/data/x") + "\"");
    EXPECT_NE(dialog->folderLabel->text(), before);

    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(dialog->folder, native("/data/Measurements"));
    // "/data/Mea" is nine characters long. The dialog keeps the whole path in folder, and only the
    // label is cut.
    EXPECT_EQ(dialog->folderLabel->text(), "\"" + native("/data/Mea") + "...\"");

    QTest::mouseClick(browse, Qt::LeftButton);
    // The cut counts characters and not UTF-8 bytes: "/данные/з" is nine characters but sixteen
    // bytes.
    EXPECT_EQ(dialog->folderLabel->text(), "\"" + native("/данные/з") + "...\"");

    // Cancelled: nothing changes.
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(dialog->folder, native("/данные/замеры"));
    EXPECT_EQ(dialog->folderLabel->text(), "\"" + native("/данные/з") + "...\"");

    ASSERT_EQ(prompts.folderTitles.size(), 4u);
    EXPECT_EQ(prompts.folderTitles[0], "Папка для сохранения...");
    // The limit itself: nine characters are shown whole, and the tenth brings the cut and the
    // dots.
    EXPECT_EQ(CSaveData::folderLabelText("123456789"), "\"123456789\"");
    EXPECT_EQ(CSaveData::folderLabelText("1234567890"), "\"123456789...\"");
}

TEST(SaveDataFolder, StartsInTheFolderOfTheLastAcceptedExport) {
    ClearStoredSettings();
    ExportPrompts prompts;
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    // Held by pointer so that the folder can be removed in the middle of the test, while its path
    // is still stored.
    auto made = std::make_unique<TempDir>();
    const QString last = QDir::toNativeSeparators(QString::fromStdString(made->path().string()));
    // The path must be longer than the label's nine characters, or the tooltip test below would
    // not tell the whole path from the cut one.
    ASSERT_GT(last.size(), 9);
    // Replaces the prepared answers before each click, so every call gets its own folder whatever
    // was left from the last one.
    auto browseTo = [&prompts](CSaveData& d, const QString& folder) {
        prompts.folders = {folder};
        QTest::mouseClick(qobject_cast<QPushButton*>(d.control(CSaveData::IDC_BROWSE)),
                          Qt::LeftButton);
    };
    {
        CSaveData first;
        first.show();
        EXPECT_EQ(first.folder, home);
        browseTo(first, last);
        // Accepting is what stores the folder; browsing alone does not, as the second dialog
        // shows.
        QTest::mouseClick(first.okButton(), Qt::LeftButton);
        ASSERT_EQ(first.result(), QDialog::Accepted);
    }
    {
        // The label is cut to nine characters; the tooltip has the whole path.
        CSaveData second;
        second.show();
        EXPECT_EQ(second.folder, last);
        EXPECT_EQ(second.folderLabel->text(), CSaveData::folderLabelText(last));
        EXPECT_EQ(second.folderLabel->toolTip(), last);
        // A folder chosen and then cancelled is not remembered.
        browseTo(second, home);
        EXPECT_EQ(second.folderLabel->toolTip(), home);
        QTest::mouseClick(second.cancelButton(), Qt::LeftButton);
    }
    {
        CSaveData third;
        // This dialog is never shown: the stored folder is already in place after construction.
        EXPECT_EQ(third.folder, last);
    }
    // A folder that has gone since: the home folder again.
    made.reset();
    // The stored path still names the removed folder, so the dialog must check that it exists
    // before starting there.
    CSaveData fourth;
    EXPECT_EQ(fourth.folder, home);
    EXPECT_EQ(fourth.folderLabel->toolTip(), home);
}

// Runs `act` on the interval dialog once it is the modal window.
void whenModal(const std::function<void(CSaveData&)>& act) {
    // The action is captured by copy because it runs later, inside DoModal, when this function has
    // already returned.
    WhenModalShown([act](QWidget* w) {
        auto* d = qobject_cast<CSaveData*>(w);
        ASSERT_NE(d, nullptr);
        act(*d);
    });
}

TEST(SaveDataModal, DoModalAnswersOkAndCancel) {
    ExportPrompts prompts;
    // Arranged before DoModal, which returns only after the dialog has been closed and so leaves
    // no later moment to click.
    whenModal([](CSaveData& d) {
        editOf(d, CSaveData::IDC_START_HOUR)->setText("10");
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
    CSaveData first;
    EXPECT_EQ(first.DoModal(), CSaveData::IDOK);
    // The values stay readable in the dialog object after it has closed, which is how a caller
    // gets the answer.
    EXPECT_EQ(first.startHour, 10);

    // A new dialog starts from the defaults again.
    whenModal([](CSaveData& d) {
        // The hour of 10 accepted just before is not carried over. Unlike the folder, it belongs
        // to one dialog.
        EXPECT_EQ(editOf(d, CSaveData::IDC_START_HOUR)->text(), "0");
        QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    });
    CSaveData second;
    EXPECT_EQ(second.DoModal(), CSaveData::IDCANCEL);
    EXPECT_TRUE(prompts.messages.empty());
}

}  // namespace
