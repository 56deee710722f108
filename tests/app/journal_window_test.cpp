// The window's journal: loaded at start, its notices in the status bar,
// "Очистить историю", and a recording that survives the program killed.

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "app/CMainFrame.h"
#include "app/CTolmexApp.h"
#include "app/CTolmexView.h"
#include "monitor/HistoryRecorder.h"
#include "monitor/Journal.h"
#include "recording/MeasurementHistory.h"
#include "network/DeviceListCommands.h"
#include "network/PollingCycle.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"
#include "tests/app/FormParts.h"
#include "tests/app/GuiTest.h"

namespace {

constexpr int64_t kT0 = 1'700'000'000;  // 14.11.2023, UTC
constexpr int kMeasure = 0x04;          // the function of a measurement request

// A journal of `count` samples of device 1, one a second from kT0.
void writeJournal(const QString& path, int count) {
    MeasurementHistory history;
    JournalOptions options;
    options.path = path;
    Journal journal(options);
    journal.open(history);
    history.currentDeviceNumber = 1;
    for (int k = 0; k < count; ++k) {
        history.recordUtc(kT0 + k, 20.0f + static_cast<float>(k % 50), 20.0f);
        history.advanceCounter();
        journal.appendNewest(history);
    }
}

int gapsIn(const MeasurementHistory& history) {
    int gaps = 0;
    for (size_t k = 0; k < history.size(); ++k) {
        gaps += isNoValue(history.pressure(history.indexInTimeOrder(k))) ? 1 : 0;
    }
    return gaps;
}

class JournalWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        recordingPrompts().clear();
        SetSystemPortLister([] { return QStringList(); });
        path = folder.filePath("journal.vornj");
        SetJournalLocation({true, path});
    }

    void TearDown() override {
        frame.reset();
        sim.reset();
        SetJournalLocation({false, {}});
        SetCommandLinePorts({});
        SetSystemPortLister({});
    }

    void openWindow(const QStringList& arguments = {"vorn"}) {
        frame = OpenMainFrame(ParseCommandLine(arguments));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        view = frame->view();
        parts = FormParts(*view);
    }

    // vorn-sim's line with device 1, stored as the port to open at start.
    void storeSimLine() {
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"addr=1,model=1008,serial=4321,behaviour=normal"});
        line = QString::fromStdString(sim->port());
        PortSettings settings;
        settings.baudIndex = static_cast<int32_t>(
            std::find(kBaudRates.begin(), kBaudRates.end(), 9600u) - kBaudRates.begin());
        settings.portName = line;
        auto store = OpenSettingsStore();
        ASSERT_TRUE(WritePortSettings(*store, settings));
        store->sync();
    }

    void waitWritten() { view->recorder().journal()->waitWritten(); }
    qint64 fileSize() const { return QFileInfo(path).size(); }
    MeasurementHistory& history() { return view->history(); }

    QTemporaryDir folder;
    QString path;
    QString line;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<CMainFrame> frame;
    CTolmexView* view = nullptr;
    FormParts parts;
};

TEST_F(JournalWindowTest, EarlierRunsAreOnTheChartAtStartWithOneGap) {
    writeJournal(path, 40);
    openWindow();
    ASSERT_EQ(history().size(), 41u);
    EXPECT_EQ(history().utcSeconds(history().indexInTimeOrder(39)), kT0 + 39);
    EXPECT_TRUE(isNoValue(history().pressure(history().newestIndex())));
    EXPECT_EQ(gapsIn(history()), 1);
    // One tick per sample, the newest on the right edge.
    EXPECT_EQ(parts.chart->tickCount, 41);
    EXPECT_EQ(parts.chart->liveOffset, 300 - 41);
    // A journal in order says nothing.
    EXPECT_TRUE(parts.statusBar->currentMessage().isEmpty());
}

struct StartRow {
    const char* name;
    const char* bytesAfter;  // appended to a journal of 20 samples
    bool unknownVersion;
    const char* notice;
};

void PrintTo(const StartRow& row, std::ostream* out) {
    *out << row.name;
}

class StartNoticeTest : public JournalWindowTest, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartNoticeTest, IsShownOnceInTheStatusBar) {
    const StartRow& row = GetParam();
    writeJournal(path, 20);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (row.unknownVersion) {
            file.seek(8);
            file.write("\x07\x00\x00\x00", 4);
        }
        file.seek(file.size());
        file.write(row.bytesAfter);
    }
    storeSimLine();
    openWindow({"vorn", "--port", line});
    EXPECT_EQ(parts.statusBar->currentMessage(), QString::fromUtf8(row.notice));

    // Ticks that follow do not bring it back.
    QSignalSpy shown(parts.statusBar, &QStatusBar::messageChanged);
    parts.statusBar->clearMessage();
    const size_t before = history().size();
    view->pollingCycle().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    parts.connectionList->setCurrentIndex(LineIndex(parts.connectionList, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return history().size() >= before + 5; }, 10000));
    for (const QList<QVariant>& args : shown) {
        EXPECT_TRUE(args.at(0).toString().isEmpty()) << qPrintable(args.at(0).toString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartNoticeTest,
    ::testing::Values(StartRow{"Cut_in_a_record", "\x01\x02\x03\x04\x05\x06\x07", false,
                               "Журнал восстановлен"},
                      StartRow{"Unknown_version", "", true,
                               "Журнал другой версии отложен: journal.vornj.unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

class ClearHistoryTest : public JournalWindowTest,
                         public ::testing::WithParamInterface<PromptAnswer> {};

TEST_P(ClearHistoryTest, AsksFirstAndClearsHistoryJournalAndChartOnYes) {
    const bool yes = GetParam() == PromptAnswer::Yes;
    writeJournal(path, 50);
    openWindow();
    view->OnTrendToggle();
    ASSERT_EQ(history().size(), 51u);
    waitWritten();
    const qint64 sizeBefore = fileSize();
    ASSERT_EQ(sizeBefore, qint64{Journal::kHeaderSize + 51 * Journal::kRecordSize});

    recordingPrompts().answers = {GetParam()};
    view->command(32784)->trigger();
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    const RecordingPrompts::Message& asked = recordingPrompts().messages.front();
    EXPECT_EQ(asked.text, "Вы точно хотите очистить историю измерений?");
    EXPECT_EQ(asked.caption, "Датчик Ворн");
    EXPECT_EQ(asked.buttons, PromptButtons::YesNo);

    EXPECT_EQ(history().size(), yes ? 0u : 51u);
    EXPECT_EQ(parts.chart->tickCount, yes ? 0 : 51);
    EXPECT_EQ(parts.chart->liveOffset, yes ? 300 : 300 - 51);
    // An empty chart is black and green only: no yellow trace.
    const QImage picture = parts.chart->grab().toImage();
    bool yellow = false;
    for (int x = 0; x < picture.width() && !yellow; ++x) {
        for (int y = 0; y < picture.height() && !yellow; ++y) {
            const QColor c = picture.pixelColor(x, y);
            yellow = c.red() > 200 && c.green() > 200 && c.blue() < 80;
        }
    }
    EXPECT_EQ(yellow, !yes);
    EXPECT_EQ(fileSize(), yes ? qint64{Journal::kHeaderSize} : sizeBefore);

    // What the next start finds (after a gap, a run adds none).
    frame.reset();
    openWindow();
    EXPECT_EQ(history().size(), yes ? 0u : 51u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClearHistoryTest,
                         ::testing::Values(PromptAnswer::Yes, PromptAnswer::No),
                         [](const auto& info) {
                             return std::string(info.param == PromptAnswer::Yes ? "Yes" : "No");
                         });

// The journal meets a file-size limit while device 1 is polled: the status
// bar says so once, and the polling and the history go on.
TEST_F(JournalWindowTest, AWriteFailureIsReportedOnceAndPollingGoesOn) {
    writeJournal(path, 100);
    storeSimLine();
    openWindow({"vorn", "--port", line});
    ASSERT_NE(view->session().port, nullptr);
    ASSERT_EQ(history().size(), 101u);
    waitWritten();

    // Room for three more records; vorn-sim started before, without the limit.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{Journal::kHeaderSize + 104 * Journal::kRecordSize, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    QSignalSpy shown(parts.statusBar, &QStatusBar::messageChanged);
    view->pollingCycle().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    parts.connectionList->setCurrentIndex(LineIndex(parts.connectionList, 0));
    const bool polled = QTest::qWaitFor([&] { return history().size() >= 101 + 20; }, 15000);
    view->shutDown();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(polled) << history().size();

    QStringList notices;
    for (const QList<QVariant>& args : shown) {
        if (!args.at(0).toString().isEmpty()) {
            notices << args.at(0).toString();
        }
    }
    EXPECT_EQ(notices, QStringList({"Журнал не записывается: превышен размер файла"}));
    EXPECT_TRUE(view->recorder().journal()->failed());
    EXPECT_LE(fileSize(), static_cast<qint64>(limit.rlim_cur));
    // The history kept every tick's sample, answered.
    EXPECT_EQ(gapsIn(history()), 1);
}

// The real program records device 1 of a vorn-sim line, is killed with
// SIGKILL and started again: every sample older than ten seconds before the
// kill is back, in order, followed by one gap.
TEST_F(JournalWindowTest, AKilledProgramGetsItsRecordingBackWithOneGap) {
    storeSimLine();
    int markedSamples = 0;
    {
        BackgroundProgram program(
            VORN_PATH,
            {"--port", line.toStdString(), "--device", "1", "--journal", path.toStdString()},
            {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(sim->waitForRequests(1, kMeasure, 6, std::chrono::seconds(20)))
            << program.err();
        // A request follows the tick before it, so that many samples less
        // one are recorded by now.
        const int requests = sim->requestCount(1, kMeasure);
        markedSamples = requests - 1;
        // Eleven more one-second ticks: the marked samples are older than
        // ten seconds at the kill.
        ASSERT_TRUE(sim->waitForRequests(1, kMeasure, requests + 11, std::chrono::seconds(30)));
        EXPECT_EQ(program.stop(SIGKILL), 128 + SIGKILL);
    }

    openWindow({"vorn", "--journal", path});
    const size_t loaded = history().size();
    ASSERT_GE(loaded, static_cast<size_t>(markedSamples) + 1);
    for (size_t k = 0; k + 1 < loaded; ++k) {
        const size_t i = history().indexInTimeOrder(k);
        EXPECT_FALSE(isNoValue(history().pressure(i))) << k;
        EXPECT_EQ(history().deviceNumber(i), 4321) << k;  // its serial number
        if (k > 0) {
            EXPECT_LE(history().utcSeconds(history().indexInTimeOrder(k - 1)),
                      history().utcSeconds(i))
                << k;
        }
    }
    const size_t gap = history().indexInTimeOrder(loaded - 1);
    EXPECT_TRUE(isNoValue(history().pressure(gap)));
    EXPECT_EQ(history().utcSeconds(gap),
              history().utcSeconds(history().indexInTimeOrder(loaded - 2)) + 1);
    EXPECT_EQ(parts.chart->tickCount, static_cast<int>(loaded));
    EXPECT_TRUE(parts.statusBar->currentMessage().isEmpty());
}

}  // namespace
