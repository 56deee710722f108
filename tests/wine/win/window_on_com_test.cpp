// The window on a real COM port, under Wine:
// tests/wine/wine_window_com_test.cpp starts vorn-sim on a pseudo-terminal,
// links it as a COM port of the prefix, lists it in the system's serial-port
// map and runs this program with what the line holds (Wine passes these on as
// they are; only Qt's own QT_ settings need the WINE prefix):
//   VORN_COM_PORT         the port, e.g. COM7
//   VORN_COM_LINES        the connection list a search ends with, lines
//                         separated by ';'
//   VORN_COM_DEVICE       the line of the device to select
//   VORN_COM_SHOWN        what it shows: pressure;temperature;model;serial
//   VORN_COM_EXPORT_DIR   the folder the export writes its workbook into
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <chrono>

#include "devices/DeviceListCommands.h"
#include "dialogs/CMyDialog.h"
#include "dialogs/CSaveData.h"
#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"
#include "tests/window/FrameTest.h"
#include "tests/window/GuiTest.h"
#include "window/CMyStatusBar.h"

namespace {

using namespace std::chrono_literals;

// Wine and a busy machine are slow; the deadlines only bound a hang.
constexpr int kPollMs = 60'000;
constexpr int kSearchMs = 180'000;

class WindowOnCom : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        port = qEnvironmentVariable("VORN_COM_PORT");
        ASSERT_FALSE(port.isEmpty()) << "run by tests/wine/wine_window_com_test.cpp";
    }

    static QStringList given(const char* name) {
        return qEnvironmentVariable(name).split(';', Qt::SkipEmptyParts);
    }

    // "Порт" / "Открыть", answered as the user does: the port picked from
    // the dialog's list at 9600 bit/s, 8N1, and OK.
    void openThroughDialog() {
        QStringList listed;
        bool answered = false;
        WhenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<CMyDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            for (int i = 0; i < dialog->portList->count(); ++i) {
                listed << dialog->portList->itemText(i);
            }
            const int row = dialog->portList->findText(port);
            if (row < 0) {
                QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
                return;
            }
            dialog->portList->setCurrentIndex(row);
            dialog->baudList->setCurrentIndex(dialog->baudList->findText("9600"));
            dialog->dataBitsList->setCurrentIndex(dialog->dataBitsList->findText("8"));
            dialog->parityList->setCurrentIndex(dialog->parityList->findText("No"));
            dialog->stopBitsList->setCurrentIndex(dialog->stopBitsList->findText("1"));
            answered = true;
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        });
        view->command(32776)->trigger();
        ASSERT_TRUE(answered) << "the list: " << listed.join(", ").toStdString();
        ASSERT_NE(view->session().port(), nullptr);
        ASSERT_TRUE(view->session().port()->isOpen());
    }

    QStringList lines() const {
        QStringList texts;
        for (int row = 0; row < LineCount(parts.connectionList); ++row) {
            texts << LineText(parts.connectionList, row);
        }
        return texts;
    }

    QStringList panes() const {
        QStringList texts;
        for (int i = 0; i < 5; ++i) {
            texts << parts.statusBar->paneText(i);
        }
        return texts;
    }

    // Clicks the line and waits until its values show.
    void selectAndWaitForValues(int row) {
        ClickLine(parts.connectionList, row);
        const QStringList shown = given("VORN_COM_SHOWN");
        ASSERT_EQ(shown.size(), 4);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return parts.pressureEdit->text() == shown[0] &&
                       parts.temperatureEdit->text() == shown[1];
            },
            kPollMs))
            << parts.pressureEdit->text().toStdString() << " "
            << parts.temperatureEdit->text().toStdString();
        EXPECT_EQ(parts.modelLabel->text(), shown[2]);
        EXPECT_EQ(parts.serialLabel->text(), shown[3]);
    }

    QString port;
};

TEST_F(WindowOnCom, TheDialogListsThePortAndOkOpensAndStoresIt) {
    openThroughDialog();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), port);
    EXPECT_EQ(panes(), QStringList({"  port: " + port + "  ", "  baud: 9600  ", "  bits: 8  ",
                                    "  parity: NO  ", "  stop bits: 1  "}));
    EXPECT_TRUE(parts.searchButton->isEnabled());
    EXPECT_TRUE(recordingPrompts().messages.empty());
    // Stored for the next start (the Linux side reads the registry too).
    EXPECT_EQ(openSettingsStore()->value(SettingsKeys::kPortName).toString(), port);
}

TEST_F(WindowOnCom, SearchFindsEveryDeviceAndTheSelectedOneShowsItsValues) {
    openThroughDialog();
    ASSERT_FALSE(HasFatalFailure());
    const QStringList expected = given("VORN_COM_LINES");
    ASSERT_FALSE(expected.isEmpty());
    QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    ASSERT_TRUE(view->session().searchRunning());
    // Every address up to 247 costs a time-out: stopped once the last
    // device is listed, the search ends after the address it probes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= expected.size(); }, kSearchMs))
        << lines().join("|").toStdString();
    if (view->session().searchRunning()) {
        QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !view->session().searchRunning() && parts.searchButton->text() == "Поиск"; },
        kPollMs));
    EXPECT_EQ(lines(), expected);

    const int row = lines().indexOf(qEnvironmentVariable("VORN_COM_DEVICE"));
    ASSERT_GE(row, 0);
    selectAndWaitForValues(row);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

// "Данные" / "Сохранить" of the selected device, the interval dialog
// answered as the user does: the whole of today, every second, into the
// folder the Linux side reads.
TEST_F(WindowOnCom, TheExportWritesTheSelectedDevicesSamples) {
    openThroughDialog();
    ASSERT_FALSE(HasFatalFailure());
    const QString device = qEnvironmentVariable("VORN_COM_DEVICE");
    appendDeviceLine(view->session(), device,
                     static_cast<uint8_t>(device.section(' ', 0, 0).toUInt()));
    selectAndWaitForValues(0);
    ASSERT_FALSE(HasFatalFailure());
    // A few samples to write.
    const size_t before = view->history().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->history().size() >= before + 3; }, kPollMs));

    const QString folder = qEnvironmentVariable("VORN_COM_EXPORT_DIR");
    ASSERT_FALSE(folder.isEmpty());
    recordingPrompts().folders = {folder};
    bool answered = false;
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<CSaveData*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Yesterday to tomorrow: a run about midnight keeps its samples.
        qobject_cast<QDateEdit*>(dialog->control(CSaveData::IDC_START_DATE))
            ->setDate(QDate::currentDate().addDays(-1));
        qobject_cast<QDateEdit*>(dialog->control(CSaveData::IDC_END_DATE))
            ->setDate(QDate::currentDate().addDays(1));
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(CSaveData::IDC_BROWSE)),
                          Qt::LeftButton);
        answered = true;
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    });
    view->command(32779)->trigger();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->exporting() == 0; }, kPollMs));
    EXPECT_TRUE(recordingPrompts().messages.empty())
        << recordingPrompts().messages.front().text.toStdString();
    EXPECT_EQ(QDir(folder).entryList({"*.xlsx"}, QDir::Files).size(), 1);
}

}  // namespace
