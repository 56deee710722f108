// "Датчик → Протокол наладки…" on the real window: the selected device's
// report from its journal and trail, saved and printed, read back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "devices/DeviceListCommands.h"
#include "devices/SelectedDeviceTicks.h"
#include "keeping/HistoryRecorder.h"
#include "tests/report/MadeDevice.h"
#include "tests/report/PdfText.h"
#include "tests/window/SimWindowTest.h"

namespace {

// The identifier under which view->command finds the menu action; triggering it either opens the
// report dialog or, with nothing selected, raises a prompt.
constexpr int kReportCommand = 32805;

// Calls `action` with the first modal widget that `wanted` accepts, from
// inside its event loop.
void whenModal(std::function<bool(QWidget*)> wanted, std::function<void(QWidget*)> action) {
    // The timer has to be started before the dialog opens, because the call that opens the dialog
    // does not return until it closes. The timer then fires inside the dialog's own loop.
    auto* timer = new QTimer(qApp);
    // Shared, because the lambda captures by value and its call operator is const: the count is
    // changed through the pointer.
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        *waited += timer->interval();
        const bool found = modal != nullptr && wanted(modal);
        // The wait is counted in timer intervals: at 10 ms each, the 3000th tick reaches 30000 and
        // gives up without calling the action. A modal widget of another kind only prolongs the
        // wait.
        if (!found && *waited < 30000) {
            return;
        }
        // Stopped before the action runs, since the action may open a nested event loop in which
        // this timer would fire again and repeat it.
        timer->stop();
        // The deletion waits until control is back in the loop that delivered this tick, so the
        // captured action stays alive while it runs, nested loops included.
        timer->deleteLater();
        if (found) {
            action(modal);
        }
    });
    timer->start(10);
}

// Finds a button by its exact caption, so the "…" must be the single character. Returns null when
// no caption matches.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

class ReportWindowTest : public SimWindowTest {
  protected:
    // The made device's journal and trail, its line, and the window on it
    // with the device selected and its recording read back.
    void openOnMadeDevice() {
        // Written before the window opens, so that the recording is already there when the
        // selected device's history is loaded.
        made_device::make(folder.path().toStdString());
        // Address 12, model 1008 and serial number 4242 come back as lines of the report, so the
        // tests' expected texts change along with this line.
        storeSimLine({"addr=12,model=1008,serial=4242,lower=0,upper=100,behaviour=normal"});
        openWindow({"vorn", "--port", line});
        view->selectedDeviceTicks().setPeriod(100);
        // Puts the device in the list without a search; the same text is expected in the report's
        // "Идентификация" line.
        appendDeviceLine(view->session(), "12 (Vorn-1008)", 12);
        parts.connectionList->setCurrentIndex(LineIndex(parts.connectionList, 0));
        // More than kSamples means the whole recording is in and at least one further sample has
        // joined it. The upper limit shows that the device's identity has been read. A failed
        // ASSERT leaves only this helper, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !view->recorder().loading() && view->selectedDeviceTicks().isPolling() &&
                       view->history().size() > static_cast<size_t>(made_device::kSamples) &&
                       view->shownDevice().identity().upperLimit.has_value();
            },
            30000));
    }

    // Opens the dialog, runs `inside` on it, then closes it.
    void withDialog(const std::function<void(QWidget*)>& inside) {
        bool shown = false;
        whenModal([](QWidget* w) { return w->windowTitle() == "Протокол наладки"; },
                  [&](QWidget* dialog) {
                      shown = true;
                      inside(dialog);
                      // Runs even when an ASSERT inside the callback fails, as that leaves only
                      // the callback. Without this click the trigger below would not return.
                      QTest::mouseClick(button(dialog, "Закрыть"), Qt::LeftButton);
                  });
        view->command(kReportCommand)->trigger();
        EXPECT_TRUE(shown);
    }

    // Apart from the folder that holds the journal, so a listing of it shows just what the saving
    // left.
    QTemporaryDir out;
};

TEST_F(ReportWindowTest, SaveWritesTheSelectedDevicesReportWithWhatTheWindowKnows) {
    ASSERT_NO_FATAL_FAILURE(openOnMadeDevice());
    const QString path = out.filePath("протокол.pdf");
    // Drops whatever was recorded while the window opened, so the counts below belong to the
    // report alone.
    recordingPrompts().clear();
    recordingPrompts().fileNames.push_back(path);
    withDialog([&](QWidget* dialog) {
        // The window offered is the recording's whole span.
        const auto* from = dialog->findChild<QDateTimeEdit*>("reportFrom");
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(from->dateTime().toSecsSinceEpoch(), made_device::t0());
        QTest::mouseClick(button(dialog, "Сохранить…"), Qt::LeftButton);
    });
    ASSERT_EQ(recordingPrompts().saveTitles.size(), 1u);
    EXPECT_EQ(recordingPrompts().saveTitles[0], "Сохранить протокол наладки");
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_EQ(recordingPrompts().messages[0].text, "Протокол записан в файл\n" + path);
    EXPECT_EQ(recordingPrompts().messages[0].icon, PromptIcon::Information);

    const std::string text = pdfText(path.toStdString());
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(hasLine(text, "Модель 1008")) << text;
    EXPECT_TRUE(hasLine(text, "Заводской номер 4242")) << text;
    EXPECT_TRUE(hasLine(text, "Адрес 12")) << text;
    EXPECT_TRUE(hasLine(text, "Скорость передачи, бит/с 9600")) << text;
    EXPECT_TRUE(hasLine(text, "Идентификация 12 (Vorn-1008)")) << text;
    EXPECT_TRUE(hasLine(text, "Порт " + sim->port())) << text;
    EXPECT_TRUE(hasLine(text, "Параметры линии 9600 бит/с, 8N1")) << text;
    // A point that fails: 75,93 - 75,00 = 0,93, which is above 0,50. Numbers are expected with a
    // decimal comma.
    EXPECT_TRUE(hasLine(text, "4 75,00 75,93 0,04 0,93 0,93 0,50 не годен")) << text;
    // The two verdicts differ on purpose: the state found fails and the state left passes, so a
    // report that mixed them up would be noticed.
    EXPECT_TRUE(hasLine(text, "Заключение (как найдено): не годен")) << text;
    EXPECT_TRUE(hasLine(text, "Заключение (как оставлено): годен")) << text;
    EXPECT_NE(text.find("Калибровка нуля"), std::string::npos) << text;
    // Only the start of the version is compared, so the test holds for later 0.x versions.
    EXPECT_NE(text.find("vorn 0."), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, "Выполнил")) << text;
    EXPECT_TRUE(hasLine(text, "Принял")) << text;
}

TEST_F(ReportWindowTest, AWindowWithoutSamplesIsRefusedAndNothingWritten) {
    ASSERT_NO_FATAL_FAILURE(openOnMadeDevice());
    const QString path = out.filePath("r.xlsx");
    recordingPrompts().clear();
    recordingPrompts().fileNames.push_back(path);
    withDialog([&](QWidget* dialog) {
        auto* from = dialog->findChild<QDateTimeEdit*>("reportFrom");
        auto* to = dialog->findChild<QDateTimeEdit*>("reportTo");
        // The chosen day must hold no sample, neither recorded nor freshly polled, or the report
        // would be made.
        from->setDateTime(QDateTime(QDate(2005, 1, 1), QTime(0, 0)));
        to->setDateTime(QDateTime(QDate(2005, 1, 2), QTime(0, 0)));
        QTest::mouseClick(button(dialog, "Сохранить…"), Qt::LeftButton);
    });
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_EQ(recordingPrompts().messages[0].text,
              "За выбранный период нет данных датчика. Протокол не составлен.");
    EXPECT_EQ(recordingPrompts().messages[0].icon, PromptIcon::Warning);
    // Not even an empty file may remain under the name that was offered.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ReportWindowTest, AFolderThatCannotTakeTheFileIsToldAndNothingLeft) {
    ASSERT_NO_FATAL_FAILURE(openOnMadeDevice());
    // A regular file stands where the path needs a folder, so creating "plain/r.xlsx" fails
    // whatever the user's permissions are.
    QFile plain(out.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = out.filePath("plain/r.xlsx");
    recordingPrompts().clear();
    recordingPrompts().fileNames.push_back(path);
    withDialog(
        [&](QWidget* dialog) { QTest::mouseClick(button(dialog, "Сохранить…"), Qt::LeftButton); });
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    // Only the beginning is compared; the reason in the parentheses is left open.
    EXPECT_TRUE(recordingPrompts().messages[0].text.startsWith(
        "Не удалось записать протокол в файл\n" + path + "\n("))
        << recordingPrompts().messages[0].text.toStdString();
    EXPECT_EQ(recordingPrompts().messages[0].icon, PromptIcon::Error);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"plain"});
}

TEST_F(ReportWindowTest, PrintGoesThroughThePrintDialogToThePrinter) {
    ASSERT_NO_FATAL_FAILURE(openOnMadeDevice());
    const QString path = out.filePath("printed.pdf");
    recordingPrompts().clear();
    bool printDialogShown = false;
    withDialog([&](QWidget* dialog) {
        // Armed from inside the report dialog, which is itself modal, so the type check has to
        // pass over it until the print dialog appears above it.
        whenModal([](QWidget* w) { return qobject_cast<QPrintDialog*>(w) != nullptr; },
                  [&](QWidget* w) {
                      printDialogShown = true;
                      auto* print = qobject_cast<QPrintDialog*>(w);
                      // The printer of this test is a file.
                      print->printer()->setOutputFormat(QPrinter::PdfFormat);
                      print->printer()->setOutputFileName(path);
                      // Ends the print dialog as accepted without looking for its buttons, which
                      // differ between platforms.
                      print->done(QDialog::Accepted);
                  });
        QTest::mouseClick(button(dialog, "Печать…"), Qt::LeftButton);
    });
    EXPECT_TRUE(printDialogShown);
    // Unlike saving, a successful print raises no box.
    EXPECT_TRUE(recordingPrompts().messages.empty());
    const std::string text = pdfText(path.toStdString());
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(hasLine(text, "Протокол наладки датчика")) << text;
    EXPECT_TRUE(hasLine(text, "Заводской номер 4242")) << text;
    EXPECT_TRUE(hasLine(text, "Заключение (как оставлено): годен")) << text;
}

TEST_F(ReportWindowTest, WithoutASelectedDeviceItAsksForOne) {
    storeSimLine();
    openWindow({"vorn", "--port", line});
    recordingPrompts().clear();
    // No answer is armed here: the command has to return by itself, with a prompt in place of the
    // dialog.
    view->command(kReportCommand)->trigger();
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_EQ(recordingPrompts().messages[0].text, "Выберите датчик в списке.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
