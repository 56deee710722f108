// "Быстрый поиск", "Быстрый поиск на всех скоростях" and "Обмен…" on the real
// window against vorn-sim lines.
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "FormOnSim.h"
#include "devices/SelectedDeviceTicks.h"
#include "link/FrameTrace.h"
#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"
#include "window/CMyStatusBar.h"
#include "window/TrafficWindow.h"

namespace {

// Triggers the window's search and traffic commands by id while a simulated line answers, then
// checks the device list, the search controls, the requests the simulator counted and the traffic
// window's lines. A test first starts its line with startWith, then triggers a command and waits
// on visible state or on the simulator's counts. The search tests stop or finish a search before
// they read the list. The traffic tests need a selected device, since its polling supplies the
// frames they look for.
constexpr int kQuickSearch = 32790;
constexpr int kQuickSearchAllRates = 32791;
constexpr int kTraffic = 32792;

class QuickSearchTest : public FormOnSim {
  protected:
    // Needs both signs: the button back to its idle text and the session no longer searching. An
    // idle window meets both at once, so call it only after the search is known to have started.
    bool waitForSearchEnd(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return waitFor(
            [&] {
                return parts.searchButton->text() == "Поиск" && !view->session().searchRunning();
            },
            timeout);
    }
};

TEST_F(QuickSearchTest, ListsWhatTheSearchFindsInAddressOrder) {
    startWith({"addr=2,id=Plain", "addr=4,id=Slow30,behaviour=delay,delay=30",
               "addr=5,behaviour=badcrc", "addr=7,id=Late150,behaviour=delay,delay=150"});
    view->command(kQuickSearch)->trigger();
    // Checked without waiting: the session is already searching when trigger() returns, while the
    // button's new text is waited for.
    EXPECT_TRUE(view->session().searchRunning());
    ASSERT_TRUE(waitFor([&] { return parts.searchButton->text() == "Остановить"; }));
    EXPECT_TRUE(parts.searchProgress->isVisible());
    ASSERT_TRUE(waitForSearchEnd());
    // Found in the second pass, the late device still stands in its place.
    EXPECT_EQ(lines(), (QStringList{"2 (Plain)", "4 (Slow30)", "7 (Late150)"}));
    EXPECT_EQ(addresses(), (std::vector<uint8_t>{2, 4, 7}));
    // The damaged device was probed once quickly and three times in full.
    EXPECT_EQ(sim->requestCount(5, 0x11), 4);
    EXPECT_FALSE(parts.searchProgress->isVisible());
}

TEST_F(QuickSearchTest, TheStopButtonEndsIt) {
    startWith({"addr=1,id=First"});
    view->command(kQuickSearch)->trigger();
    // A request to address 20 shows that the search is past device 1 and still well short of 100,
    // so the stop lands in the middle.
    ASSERT_TRUE(waitFor([&] { return sim->requestCount(20, 0x11) >= 1; }));
    QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    ASSERT_TRUE(waitForSearchEnd(std::chrono::seconds(5)));
    // Fewer than one request means that address 100 was never asked.
    EXPECT_LT(sim->requestCount(100, 0x11), 1);
    // What was found before the stop stays listed.
    EXPECT_EQ(lines(), QStringList{"1 (First)"});
}

TEST_F(QuickSearchTest, AllRatesListsEachDeviceWithItsRateAndPollsEachAtItsOwn) {
    // Stored before startWith, so the setting is in place when the window and its line start; the
    // last line of the test removes it again.
    openSettingsStore()->setValue(SettingsKeys::kAnswerAllowance, 15);
    startWith({"addr=3,id=Fast,baud=19200", "addr=9,id=Slow,baud=2400"});
    view->command(kQuickSearchAllRates)->trigger();
    // The search is cut short once the 2400 device is listed. The exact list below therefore also
    // needs the 19200 device to have been found by then.
    ASSERT_TRUE(
        waitFor([&] { return lines().contains("9 (Slow) 2400"); }, std::chrono::seconds(90)));
    QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    ASSERT_TRUE(waitForSearchEnd());
    EXPECT_EQ(lines(), (QStringList{"3 (Fast) 19200", "9 (Slow) 2400"}));
    EXPECT_EQ(parts.statusBar->paneText(CMyStatusBar::BaudPane), "  baud: 9600  ");

    // Both are polled, each at its own rate, without a selection; selecting
    // one changes neither the stored rate nor the polling of the other.
    ASSERT_TRUE(waitForPolling(3, 2));
    ASSERT_TRUE(waitForPolling(9, 2));
    // Rows count from 0, so row 1 is the device at address 9.
    clickLine(1);
    ASSERT_TRUE(waitFor([&] { return view->selectedDeviceTicks().isPolling(); }));
    EXPECT_EQ(view->session().current()->address, 9);
    EXPECT_TRUE(waitForPolling(3, 2));
    EXPECT_TRUE(waitForPolling(9, 2));
    EXPECT_EQ(parts.statusBar->paneText(CMyStatusBar::BaudPane), "  baud: 9600  ");
    // The selected device talks at 2400, yet the stored index and the port's own 9600 are as they
    // were.
    EXPECT_EQ(openSettingsStore()->value(SettingsKeys::kBaudIndex).toInt(), 6);
    EXPECT_EQ(view->session().portLine().baudRate, 9600u);
    openSettingsStore()->remove(SettingsKeys::kAnswerAllowance);
}

class TrafficTest : public FormOnSim {
  protected:
    // EXPECT is used because gtest's ASSERT macros return without a value and so don't compile in
    // a function that returns a pointer.
    TrafficWindow* openTraffic() {
        view->command(kTraffic)->trigger();
        TrafficWindow* window = view->trafficWindow();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        return window;
    }
    // Matches part of a line, so callers can leave out what varies, such as measured values and
    // times. It reads the window's list of lines, not the text on screen.
    static bool hasLine(const TrafficWindow* window, const QString& part) {
        for (const QString& line : window->lines()) {
            if (line.contains(part)) {
                return true;
            }
        }
        return false;
    }
    static QPlainTextEdit* text(TrafficWindow* window) {
        return window->findChild<QPlainTextEdit*>("trafficLines");
    }
};

TEST_F(TrafficTest, ListsRequestsRepliesDamageAndSilence) {
    startWith({"addr=1,model=1008,id=ABCD", "addr=2,behaviour=badcrc", "addr=3,behaviour=silent"});
    TrafficWindow* window = openTraffic();
    ASSERT_TRUE(FrameTraceOn());
    selectDevice(1, "ABCD");
    // The request reads as address 01, function 03, register 01 FA, count 00 01, then the CRC
    // bytes A5 C7. The temperature line is matched only up to its value.
    ASSERT_TRUE(waitFor([&] {
        return hasLine(window,
                       "→  01 03 01 FA 00 01 A5 C7  устройство 1: чтение, "
                       "регистр 0x01FA "
                       "(модель), CRC верна") &&
               hasLine(window, "устройство 1: регистр 0x01FA (модель) = 1008, CRC верна") &&
               hasLine(window, "устройство 1: температура ");
    }));
    // Device 1 holds row 0, so the added devices 2 and 3 are clicked as rows 1 and 2.
    addLine("2 ", 2);
    clickLine(1);
    ASSERT_TRUE(
        waitFor([&] { return hasLine(window, "устройство 2: ответ повреждён, CRC неверна"); }));
    addLine("3 ", 3);
    clickLine(2);
    ASSERT_TRUE(waitFor([&] { return hasLine(window, "←  —  устройство 3: нет ответа за "); }));
    EXPECT_TRUE(text(window)->toPlainText().contains("устройство 3: нет ответа за "));

    // Closed, the link traces nothing.
    window->close();
    EXPECT_FALSE(FrameTraceOn());
}

TEST_F(TrafficTest, PauseClearSaveAndTheLastTenThousandLines) {
    startWith({"addr=1,id=ABCD"});
    TrafficWindow* window = openTraffic();
    selectDevice(1, "ABCD");
    auto* pause = window->findChild<QPushButton*>("trafficPause");
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Продолжить");
    const QString shown = text(window)->toPlainText();
    const qsizetype kept = window->lines().size();
    // While paused, lines() goes on growing, here by at least three, but the text on screen must
    // stay as it was.
    ASSERT_TRUE(waitFor([&] { return window->lines().size() > kept + 2; }));
    EXPECT_EQ(text(window)->toPlainText(), shown);
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Пауза");
    EXPECT_TRUE(text(window)->toPlainText().startsWith(window->lines().join('\n').left(40)));

    QTest::mouseClick(window->findChild<QPushButton*>("trafficClear"), Qt::LeftButton);
    EXPECT_TRUE(text(window)->toPlainText().isEmpty());
    ASSERT_TRUE(waitFor([&] { return window->lines().size() >= 2; }));

    window->setPaused(true);  // nothing more comes in while the file is compared
    QTemporaryDir dir;
    const QString path = dir.filePath("obmen.txt");
    // The file name is queued before the click, because the save prompt takes its answer from
    // here.
    recordingPrompts().fileNames.push_back(path);
    QTest::mouseClick(window->findChild<QPushButton*>("trafficSave"), Qt::LeftButton);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is UTF-8 and its last line ends with a newline too, hence the one added after the
    // join.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), window->lines().join('\n') + '\n');

    window->clear();
    QStringList many;
    for (int i = 0; i < 10050; ++i) {
        many << QStringLiteral("line %1").arg(i);
    }
    // Resumed before the append, so that the text pane takes the lines as well as the list.
    window->setPaused(false);
    window->append(many);
    ASSERT_EQ(window->lines().size(), 10000);
    EXPECT_EQ(window->lines().front(), "line 50");
    EXPECT_LE(text(window)->document()->blockCount(), 10000);
    EXPECT_TRUE(text(window)->toPlainText().contains("line 10049"));
}

}  // namespace
