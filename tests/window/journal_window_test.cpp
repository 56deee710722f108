// The window's journals: each device's recording its own, read back when the
// device is selected, their notices in the status bar, "Очистить историю",
// and recordings that survive the program killed.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "devices/DeviceListCommands.h"
#include "devices/SelectedDeviceTicks.h"
#include "keeping/HistoryRecorder.h"
#include "recording/DeviceJournals.h"
#include "recording/JournalIo.h"
#include "recording/JournalRecord.h"
#include "recording/MeasurementHistory.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"
#include "tests/window/SimWindowTest.h"
#include "window/CMainFrame.h"
#include "window/CTolmexApp.h"
#include "window/CTolmexView.h"

namespace {

constexpr int64_t kT0 = 1'700'000'000;  // 14.11.2023, UTC
constexpr int kMeasure = 0x04;          // the function of a measurement request

// A journal of `count` samples of the device with serial number `serial`,
// one a second from kT0.
void writeJournal(const QString& folder, uint16_t serial, int count) {
    DeviceJournalsOptions options;
    options.folder = folder.toStdString();
    DeviceJournals journals(options);
    for (int k = 0; k < count; ++k) {
        journals.append(journalKey(serial, 1), kT0 + k, 20.0f + static_cast<float>(k % 50), 20.0f,
                        serial, 1);
    }
}

// Every record of a journal as it is on the disk, milliseconds and all.
std::vector<JournalSample> samplesIn(const QString& path) {
    const auto source = openJournalForReading(path.toStdString());
    std::vector<JournalSample> samples;
    if (source) {
        recoverJournal(**source, HISTORY_CAPACITY,
                       [&](const JournalSample& s) { samples.push_back(s); });
    }
    return samples;
}

int64_t millisecondsOf(const JournalSample& s) {
    return s.utcSeconds * 1000 + s.milliseconds;
}

int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int gapsIn(const MeasurementHistory& history) {
    int gaps = 0;
    for (size_t k = 0; k < history.size(); ++k) {
        gaps += isNoValue(history.pressure(history.indexInTimeOrder(k))) ? 1 : 0;
    }
    return gaps;
}

class JournalWindowTest : public SimWindowTest {
  protected:
    // Selects line `row` and waits until its recording is on the chart and
    // `ticks` of its own have followed.
    bool select(int row, size_t ticks = 1) {
        const size_t before = history().size();
        parts.connectionList->setCurrentIndex(LineIndex(parts.connectionList, row));
        return QTest::qWaitFor(
            [&] {
                return !view->recorder().loading() && view->selectedDeviceTicks().isPolling() &&
                       history().size() >= ticks && history().size() != before;
            },
            15000);
    }
    bool waitTicks(size_t more) {
        const size_t target = history().size() + more;
        return QTest::qWaitFor([&] { return history().size() >= target; }, 15000);
    }

    void waitWritten() { view->recorder().journals()->waitWritten(); }
    QString journalFile(uint16_t serial) const {
        return folder.filePath(QString::fromStdString(journalKey(serial, 0) + ".vornj"));
    }
    MeasurementHistory& history() { return view->history(); }
};

TEST_F(JournalWindowTest, ADevicesEarlierRunsComeBackWhenItIsSelectedWithOneGap) {
    writeJournal(folder.path(), 4321, 40);
    storeSimLine();
    openWindow({"vorn", "--port", line});
    // Nothing is shown before a device is.
    EXPECT_EQ(history().size(), 0u);
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    ASSERT_TRUE(select(0, 42));

    EXPECT_EQ(history().utcSeconds(history().indexInTimeOrder(0)), kT0);
    EXPECT_EQ(history().utcSeconds(history().indexInTimeOrder(39)), kT0 + 39);
    const size_t gap = history().indexInTimeOrder(40);
    EXPECT_TRUE(isNoValue(history().pressure(gap)));
    EXPECT_EQ(history().utcSeconds(gap), kT0 + 40);
    EXPECT_EQ(gapsIn(history()), 1);
    for (size_t k = 0; k < history().size(); ++k) {
        EXPECT_EQ(history().deviceNumber(history().indexInTimeOrder(k)), 4321) << k;
    }
    // A journal in order says nothing.
    EXPECT_TRUE(parts.statusBar->currentMessage().isEmpty());
}

// Two devices polled at once: each selection shows that device's samples
// alone, and a device's recording goes on while another is shown.
TEST_F(JournalWindowTest, EachSelectedDeviceShowsItsOwnRecordingOnly) {
    storeSimLine(
        {"addr=1,model=1008,serial=4321,behaviour=fixed,pressure=35.5,"
         "temperature=20",
         "addr=2,model=1008,serial=4322,behaviour=fixed,pressure=400.25,"
         "temperature=30"});
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    appendDeviceLine(view->session(), "2 ", 2);

    ASSERT_TRUE(select(0));
    ASSERT_TRUE(waitTicks(5));
    const size_t firstShown = history().size();
    ASSERT_TRUE(select(1));
    ASSERT_TRUE(waitTicks(10));
    const int requestsOfFirst = sim->requestCount(1, kMeasure);
    for (size_t k = 0; k < history().size(); ++k) {
        const size_t i = history().indexInTimeOrder(k);
        EXPECT_EQ(history().deviceNumber(i), 4322) << k;
        EXPECT_TRUE(isNoValue(history().pressure(i)) || history().pressure(i) == 400.25f) << k;
    }
    ASSERT_TRUE(select(0));
    // Device 1 was recorded meanwhile: more than it had when it was left.
    EXPECT_GE(history().size(), firstShown + 5);
    int values = 0;
    for (size_t k = 0; k < history().size(); ++k) {
        const size_t i = history().indexInTimeOrder(k);
        EXPECT_EQ(history().deviceNumber(i), 4321) << k;
        if (!isNoValue(history().pressure(i))) {
            EXPECT_EQ(history().pressure(i), 35.5f) << k;
            ++values;
        }
        if (k > 0) {
            EXPECT_LE(history().utcSeconds(history().indexInTimeOrder(k - 1)),
                      history().utcSeconds(i));
        }
    }
    EXPECT_GE(values, requestsOfFirst - 2);

    // The export of every device reads each one's own recording.
    const std::vector<DeviceToExport> devices =
        view->recorder().recordingsOf(view->session().deviceList());
    ASSERT_EQ(devices.size(), 2u);
    for (size_t d = 0; d < devices.size(); ++d) {
        EXPECT_EQ(devices[d].address, d + 1);
        EXPECT_EQ(devices[d].serialNumber, 4321 + d);
        MeasurementHistory recording;
        ASSERT_TRUE(devices[d].load(recording));
        EXPECT_GE(recording.size(), 5u);
        for (size_t k = 0; k < recording.size(); ++k) {
            EXPECT_EQ(recording.deviceNumber(k), 4321 + d) << k;
        }
    }
}

QStringList journalKeys(const QString& folder) {
    QStringList keys;
    for (const JournalInfo& info : listJournals(folder.toStdString())) {
        keys << QString::fromStdString(info.key);
    }
    return keys;
}

// A device selected while silent shows "Bad" and is recorded under its
// address; once it answers, its identity is read and shown, and what its
// address kept joins its serial number's recording, in order: one device,
// one recording.
TEST_F(JournalWindowTest, ASelectedDeviceThatAnswersAgainIsIdentifiedAndRecordedOnce) {
    storeSimLine(
        {"addr=2,model=1008,serial=1234,lower=0,upper=1600,behaviour=fixed,"
         "pressure=35.5,temperature=20"});
    sim->setFault(2, "silent");
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "2 ", 2);
    ASSERT_TRUE(select(0, 3));
    EXPECT_EQ(parts.serialLabel->text(), "Bad");
    EXPECT_EQ(parts.modelLabel->text(), "Bad");
    waitWritten();
    EXPECT_EQ(journalKeys(folder.path()), QStringList({"addr2"}));
    const size_t silentTicks = history().size();

    sim->setFault(2, "none");
    ASSERT_TRUE(QTest::qWaitFor([&] { return parts.serialLabel->text() == "1234"; }, 20000));
    EXPECT_EQ(parts.modelLabel->text(), "1008");
    EXPECT_EQ(parts.lowerLimitLabel->text(), "0");
    EXPECT_EQ(parts.upperLimitLabel->text(), "1600");
    EXPECT_EQ(parts.barTopLabel->text(), "1600");
    EXPECT_EQ(parts.chart->scaleTop, 1600.0f);
    EXPECT_EQ(parts.chart->scaleBottom, 0.0f);
    EXPECT_EQ(history().serialNumber, 1234);
    EXPECT_EQ(view->shownDevice().upperLimit(), 1600);
    EXPECT_EQ(view->session().deviceList().entry(0).serialNumber, 1234);

    // The chart shows the one recording: the silent seconds, then values.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->recorder().loading(); }, 15000));
    ASSERT_TRUE(waitTicks(3));
    waitWritten();
    EXPECT_EQ(journalKeys(folder.path()), QStringList({"sn1234"}));
    MeasurementHistory onDisk;
    readJournalFile(journalFile(1234).toStdString(), onDisk);
    ASSERT_GE(onDisk.size(), silentTicks + 3);
    for (const MeasurementHistory* h : {&onDisk, &history()}) {
        size_t gapsFirst = 0;
        bool valueSeen = false;
        for (size_t k = 0; k < h->size(); ++k) {
            const size_t i = h->indexInTimeOrder(k);
            if (k > 0) {
                EXPECT_LE(h->utcSeconds(h->indexInTimeOrder(k - 1)), h->utcSeconds(i)) << k;
            }
            if (isNoValue(h->pressure(i))) {
                gapsFirst += valueSeen ? 0 : 1;
            } else {
                valueSeen = true;
                EXPECT_EQ(h->pressure(i), 35.5f) << k;
            }
        }
        EXPECT_TRUE(valueSeen);
        EXPECT_GE(gapsFirst, silentTicks);
    }
    for (size_t k = 0; k < onDisk.size(); ++k) {
        EXPECT_EQ(onDisk.deviceNumber(k), 1234) << k;
    }
    // Each record keeps how its poll went, through the merge as well.
    const auto source = openJournalForReading(journalFile(1234).toStdString());
    ASSERT_TRUE(source);
    size_t unanswered = 0;
    recoverJournal(**source, HISTORY_CAPACITY, [&](const JournalSample& s) {
        if (isNoValue(s.pressure)) {
            EXPECT_TRUE(s.outcome == SampleOutcome::NoAnswer ||
                        s.outcome == SampleOutcome::BackedOff)
                << s.sequence << " " << static_cast<int>(s.outcome);
            ++unanswered;
        } else {
            EXPECT_EQ(s.outcome, SampleOutcome::Answered) << s.sequence;
        }
    });
    EXPECT_GE(unanswered, silentTicks);
    const std::vector<DeviceToExport> devices =
        view->recorder().recordingsOf(view->session().deviceList());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serialNumber, 1234);
}

// A listed device's recording kept under its address in an earlier run
// joins its serial number's once it is identified, whether shown or not.
TEST_F(JournalWindowTest, AnEarlierRecordingUnderTheAddressJoinsTheSerialNumbers) {
    {
        DeviceJournalsOptions options;
        options.folder = folder.path().toStdString();
        DeviceJournals journals(options);
        for (int k = 0; k < 10; ++k) {
            journals.append(journalKey(std::nullopt, 2), kT0 + k, 7.0f, 20.0f, 0, 2);
        }
    }
    storeSimLine({"addr=1,model=1008,serial=4321,behaviour=normal",
                  "addr=2,model=1008,serial=1234,behaviour=normal"});
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    appendDeviceLine(view->session(), "2 ", 2);
    ASSERT_TRUE(select(0, 3));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->session().deviceList().entry(1).serialNumber == 1234; }, 15000));
    ASSERT_TRUE(waitTicks(3));
    waitWritten();
    EXPECT_EQ(journalKeys(folder.path()), QStringList({"sn1234", "sn4321"}));
    MeasurementHistory onDisk;
    readJournalFile(journalFile(1234).toStdString(), onDisk);
    ASSERT_GE(onDisk.size(), 11u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(onDisk.utcSeconds(static_cast<size_t>(k)), kT0 + k);
        EXPECT_EQ(onDisk.pressure(static_cast<size_t>(k)), 7.0f);
        EXPECT_EQ(onDisk.deviceNumber(static_cast<size_t>(k)), 1234);
    }
}

TEST_F(JournalWindowTest, ADamagedJournalIsRepairedAndSaidSoOnce) {
    writeJournal(folder.path(), 4321, 20);
    writeJournal(folder.path(), 4322, 20);
    {
        QFile file(journalFile(4321));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // A byte of the fifth record.
        file.seek(kJournalHeaderSize + 4 * kJournalRecordSize + 5);
        file.write("\xFF", 1);
    }
    storeSimLine({"addr=1,model=1008,serial=4321,behaviour=normal",
                  "addr=2,model=1008,serial=4322,behaviour=normal"});
    openWindow({"vorn", "--port", line});
    QSignalSpy shown(parts.statusBar, &QStatusBar::messageChanged);
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    appendDeviceLine(view->session(), "2 ", 2);
    ASSERT_TRUE(select(0, 20));
    ASSERT_TRUE(waitTicks(5));
    // Selected again after a sound one, it is not said again (the bar
    // cleared, so the same text would show anew).
    parts.statusBar->clearMessage();
    ASSERT_TRUE(select(1, 20));
    ASSERT_TRUE(select(0, 20));
    QStringList notices;
    for (const QList<QVariant>& args : shown) {
        if (!args.at(0).toString().isEmpty()) {
            notices << args.at(0).toString();
        }
    }
    EXPECT_EQ(notices, QStringList({"Журнал восстановлен"}));
    // The damaged record is left out, the others are back.
    EXPECT_EQ(history().utcSeconds(history().indexInTimeOrder(3)), kT0 + 3);
    EXPECT_EQ(history().utcSeconds(history().indexInTimeOrder(4)), kT0 + 5);
}

TEST_F(JournalWindowTest, AFileOfAnotherFormatIsSetAsideAndSaidSo) {
    {
        QDir().mkpath(folder.path());
        QFile file(journalFile(4321));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("VORNJRNL\x01\x00\x00\x00 an older program's journal");
    }
    storeSimLine();
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    ASSERT_TRUE(select(0));
    EXPECT_EQ(parts.statusBar->currentMessage(),
              "Журнал другой версии отложен: sn4321.vornj.unknown");
    EXPECT_TRUE(QFileInfo::exists(journalFile(4321) + ".unknown"));
    // Nothing of it is shown: the recording begins now.
    for (size_t k = 0; k < history().size(); ++k) {
        EXPECT_FALSE(isNoValue(history().pressure(history().indexInTimeOrder(k)))) << k;
    }
}

class ClearHistoryTest : public JournalWindowTest,
                         public ::testing::WithParamInterface<PromptAnswer> {};

TEST_P(ClearHistoryTest, AsksFirstAndClearsTheShownDevicesHistoryAndJournalOnYes) {
    const bool yes = GetParam() == PromptAnswer::Yes;
    writeJournal(folder.path(), 4321, 50);
    storeSimLine();
    openWindow({"vorn", "--port", line});
    view->OnTrendToggle();
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    ASSERT_TRUE(select(0, 51));
    view->session().line().owner().setPeriod(std::chrono::hours(1));  // no tick meanwhile
    QTest::qWait(300);
    waitWritten();
    const size_t before = history().size();

    recordingPrompts().answers = {GetParam()};
    view->command(32784)->trigger();
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    const RecordingPrompts::Message& asked = recordingPrompts().messages.front();
    EXPECT_EQ(asked.text, "Вы точно хотите очистить историю измерений?");
    EXPECT_EQ(asked.caption, "Датчик Ворн");
    EXPECT_EQ(asked.buttons, PromptButtons::YesNo);

    EXPECT_EQ(history().size(), yes ? 0u : before);
    EXPECT_EQ(parts.chart->tickCount, yes ? 0 : static_cast<int>(before));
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
    waitWritten();
    MeasurementHistory onDisk;
    readJournalFile(journalFile(4321).toStdString(), onDisk);
    EXPECT_EQ(onDisk.size(), yes ? 0u : before);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClearHistoryTest,
                         ::testing::Values(PromptAnswer::Yes, PromptAnswer::No),
                         [](const auto& info) {
                             return std::string(info.param == PromptAnswer::Yes ? "Yes" : "No");
                         });

// The journal meets a file-size limit while device 1 is polled: the status
// bar says so once, and the polling and the history go on.
TEST_F(JournalWindowTest, AWriteFailureIsReportedOnceAndPollingGoesOn) {
    writeJournal(folder.path(), 4321, 100);
    storeSimLine();
    openWindow({"vorn", "--port", line});
    ASSERT_NE(view->session().port(), nullptr);
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    ASSERT_TRUE(select(0, 101));
    waitWritten();

    // Room for three more records; vorn-sim started before, without the limit.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{
        static_cast<rlim_t>(QFileInfo(journalFile(4321)).size()) + 3 * kJournalRecordSize,
        saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    QSignalSpy shown(parts.statusBar, &QStatusBar::messageChanged);
    const size_t before = history().size();
    const bool polled = waitTicks(20);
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
    EXPECT_LE(QFileInfo(journalFile(4321)).size(), static_cast<qint64>(limit.rlim_cur));
    // The history kept every tick's sample, answered.
    EXPECT_GE(history().size(), before + 20);
    EXPECT_EQ(gapsIn(history()), 1);
}

// The real program polls ten devices of a vorn-sim line, is killed with
// SIGKILL and started again: every device's samples older than ten seconds
// before the kill are back, in order, followed by one gap.
TEST_F(JournalWindowTest, AKilledProgramGetsEveryDevicesRecordingBack) {
    constexpr int kDevices = 10;
    std::vector<std::string> devices;
    std::vector<std::string> arguments = {"--port", "", "--journal", folder.path().toStdString()};
    for (int a = 1; a <= kDevices; ++a) {
        devices.push_back("addr=" + std::to_string(a) +
                          ",model=1008,serial=" + std::to_string(5000 + a) + ",behaviour=normal");
        arguments.push_back("--device");
        arguments.push_back(std::to_string(a));
    }
    storeSimLine(devices);
    arguments[1] = line.toStdString();
    std::map<int, int> marked;
    {
        BackgroundProgram program(VORN_PATH, arguments, {"QT_QPA_PLATFORM=offscreen"});
        for (int a = 1; a <= kDevices; ++a) {
            ASSERT_TRUE(sim->waitForRequests(a, kMeasure, 6, std::chrono::seconds(30)))
                << a << program.err();
        }
        // A request follows the tick before it, so that many samples less
        // one are recorded by now.
        for (int a = 1; a <= kDevices; ++a) {
            marked[a] = sim->requestCount(a, kMeasure) - 1;
        }
        // Eleven more one-second ticks of the last: the marked samples are
        // older than ten seconds at the kill.
        ASSERT_TRUE(sim->waitForRequests(kDevices, kMeasure, marked[kDevices] + 1 + 12,
                                         std::chrono::seconds(40)));
        EXPECT_EQ(program.stop(SIGKILL), 128 + SIGKILL);
    }
    sim.reset();

    // What a restart finds, device by device.
    for (int a = 1; a <= kDevices; ++a) {
        SCOPED_TRACE(a);
        MeasurementHistory back;
        const RecoveryReport report =
            readJournalFile(journalFile(static_cast<uint16_t>(5000 + a)).toStdString(), back);
        EXPECT_EQ(report.header, RecoveryReport::HeaderState::Sound);
        ASSERT_GE(back.size(), static_cast<size_t>(marked[a]));
        int values = 0;
        for (size_t k = 0; k < back.size(); ++k) {
            const size_t i = back.indexInTimeOrder(k);
            EXPECT_EQ(back.deviceNumber(i), 5000 + a) << k;
            values += isNoValue(back.pressure(i)) ? 0 : 1;
            if (k > 0) {
                EXPECT_LE(back.utcSeconds(back.indexInTimeOrder(k - 1)), back.utcSeconds(i)) << k;
            }
        }
        EXPECT_GE(values, marked[a]);
    }

    // The window started again shows a device's recording with one gap
    // where the program was not running. (Without the killed program's list
    // of devices, which a new line on the same terminal would bring back.)
    ClearStoredSettings();
    storeSimLine({"addr=3,model=1008,serial=5003,behaviour=normal"});
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "3 ", 3);
    ASSERT_TRUE(select(0, static_cast<size_t>(marked[3]) + 2)) << history().size();
    EXPECT_GE(gapsIn(history()), 1);
    EXPECT_TRUE(parts.statusBar->currentMessage().isEmpty());
}

// Ten polls a second are ten times in the journal: each record keeps its
// poll's milliseconds, whether its device is shown or polled beside it,
// while the history on screen keeps the whole seconds.
TEST_F(JournalWindowTest, JournalRecordsKeepTheMillisecondsOfTheirPolls) {
    storeSimLine(
        {"addr=1,model=1008,serial=4321,behaviour=fixed,pressure=35.5,"
         "temperature=20",
         "addr=2,model=1008,serial=4322,behaviour=fixed,pressure=400.25,"
         "temperature=30"});
    const int64_t started = nowMilliseconds();
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    appendDeviceLine(view->session(), "2 ", 2);
    ASSERT_TRUE(select(0, 20));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            waitWritten();
            return samplesIn(journalFile(4322)).size() >= 20;
        },
        30000));
    // The window's thread waits here: no tick comes between the two reads.
    waitWritten();
    const std::vector<JournalSample> shown = samplesIn(journalFile(4321));
    const int64_t ended = nowMilliseconds();

    ASSERT_EQ(shown.size(), history().size());
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k].utcSeconds, history().utcSeconds(history().indexInTimeOrder(k))) << k;
    }
    for (const uint16_t serial : {4321, 4322}) {
        SCOPED_TRACE(serial);
        const std::vector<JournalSample> samples =
            serial == 4321 ? shown : samplesIn(journalFile(serial));
        ASSERT_GE(samples.size(), 20u);
        bool fraction = false;
        for (size_t k = 0; k < samples.size(); ++k) {
            const int64_t at = millisecondsOf(samples[k]);
            EXPECT_GE(at, started - 999) << k;
            EXPECT_LE(at, ended) << k;
            EXPECT_LT(samples[k].milliseconds, 1000) << k;
            if (k > 0) {
                EXPECT_LT(millisecondsOf(samples[k - 1]), at) << k;
            }
            fraction = fraction || samples[k].milliseconds != 0;
        }
        EXPECT_TRUE(fraction);
    }
}

// Devices that refuse with an exception reply: their journals keep the
// device's code with each sample, shown or not, as the collector's do.
TEST_F(JournalWindowTest, AnExceptionReplysCodeIsJournaledWithItsSample) {
    storeSimLine({"addr=1,behaviour=exception", "addr=2,behaviour=exception"});
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    appendDeviceLine(view->session(), "2 ", 2);
    const auto refusals = [](const QString& file) {
        const std::vector<JournalSample> samples = samplesIn(file);
        return std::count_if(samples.begin(), samples.end(), [](const JournalSample& s) {
            return s.outcome == SampleOutcome::Exception;
        });
    };
    const QString first = folder.filePath("addr1.vornj");
    const QString second = folder.filePath("addr2.vornj");
    // The second is shown first, so that its identity has been asked and
    // its polls go to its journal once the first is shown instead.
    ASSERT_TRUE(select(1, 3));
    ASSERT_TRUE(select(0, 3));
    waitWritten();
    const auto shownBefore = refusals(second);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            waitWritten();
            return refusals(first) >= 3 && refusals(second) >= shownBefore + 3;
        },
        30000));
    for (const QString& file : {first, second}) {
        SCOPED_TRACE(file.toStdString());
        for (const JournalSample& s : samplesIn(file)) {
            if (s.outcome == SampleOutcome::Exception) {
                // vorn-sim refuses as a failed device does: code 4.
                EXPECT_EQ(s.exceptionCode, 4);
            }
        }
    }
}

}  // namespace

int noticesSaying(const QSignalSpy& spy, const QString& text) {
    int n = 0;
    for (const QList<QVariant>& args : spy) {
        n += args.at(0).toString() == text ? 1 : 0;
    }
    return n;
}

struct KeyClash {
    std::vector<std::string> devices;
    std::vector<std::pair<uint8_t, uint32_t>> lines;
    QStringList keys;
    QString notice;
};

class KeyClashTest : public JournalWindowTest {
  protected:
    // Both devices keep a recording of their own, the clash is said once,
    // and "Сохранить все датчики" gets both.
    void expectTwoRecordings(const KeyClash& c) {
        storeSimLine(c.devices);
        openWindow({"vorn", "--port", line});
        QSignalSpy notices(parts.statusBar, &QStatusBar::messageChanged);
        view->selectedDeviceTicks().setPeriod(100);
        for (const auto& [address, rate] : c.lines) {
            appendDeviceLine(view->session(), QString::number(address) + " ", address, rate);
        }
        // Each shown in turn: a silent one not shown keeps its polls until
        // its identity is read.
        ASSERT_TRUE(select(0, 3));
        ASSERT_TRUE(select(1, 3));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                waitWritten();
                return journalKeys(folder.path()) == c.keys;
            },
            30000))
            << journalKeys(folder.path()).join(' ').toStdString();
        ASSERT_TRUE(waitTicks(3));

        const std::vector<DeviceToExport> devices =
            view->recorder().recordingsOf(view->session().deviceList());
        ASSERT_EQ(devices.size(), 2u);
        for (size_t d = 0; d < devices.size(); ++d) {
            EXPECT_EQ(devices[d].address, c.lines[d].first);
            MeasurementHistory recording;
            ASSERT_TRUE(devices[d].load(recording));
            for (size_t k = 0; k < recording.size(); ++k) {
                const float p = recording.pressure(k);
                EXPECT_TRUE(isNoValue(p) || p == (d == 0 ? 35.5f : 400.25f)) << d << " " << k;
            }
        }
        EXPECT_EQ(noticesSaying(notices, c.notice), 1);
    }
};

// A factory's serial number left on two transmitters.
TEST_F(KeyClashTest, OneSerialNumberAtTwoAddresses) {
    expectTwoRecordings({{"addr=1,serial=4321,behaviour=fixed,pressure=35.5,temperature=20",
                          "addr=2,serial=4321,behaviour=fixed,pressure=400.25,temperature=30"},
                         {{1, 0}, {2, 0}},
                         {"sn4321", "sn4321-a2"},
                         "Ключ sn4321 уже занят датчиком 1: датчик 2 записывается как "
                         "sn4321-a2"});
}

// A serial-less device at one address, listed at two rates.
TEST_F(KeyClashTest, OneAddressAtTwoRates) {
    expectTwoRecordings({{"addr=5,behaviour=silent"},
                         {{5, 0}, {5, 19200}},
                         {"addr5", "addr5-a5-r19200"},
                         "Ключ addr5 уже занят датчиком 5: датчик 5 записывается "
                         "как addr5-a5-r19200"});
}

// Samples of a device whose serial number is still unknown are written
// under its address when the window closes; those of a device taken off the
// list are dropped, never written under the one that takes its address next.
TEST_F(JournalWindowTest, HeldSamplesAreWrittenAtCloseAndDroppedWithTheirDevice) {
    storeSimLine({"addr=5,behaviour=silent", "addr=6,behaviour=silent"});
    openWindow({"vorn", "--port", line});
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "6 ", 6);
    appendDeviceLine(view->session(), "5 ", 5);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const DeviceList& list = view->session().deviceList();
            return list.entry(0).misses >= 3 && list.entry(1).misses >= 3;
        },
        30000));
    view->session().deviceList().removeAt(1);
    const int64_t removed = std::time(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::time(nullptr) > removed; }, 5000));
    appendDeviceLine(view->session(), "5 ", 5);
    // Its polls have reached the window, not only the line.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->session().deviceList().entry(1).misses >= 2; }, 30000));
    frame.reset();

    MeasurementHistory six;
    readJournalFile(folder.filePath("addr6.vornj").toStdString(), six);
    EXPECT_GE(six.size(), 3u);
    MeasurementHistory five;
    readJournalFile(folder.filePath("addr5.vornj").toStdString(), five);
    EXPECT_GE(five.size(), 1u);
    for (size_t k = 0; k < five.size(); ++k) {
        EXPECT_GT(five.utcSeconds(k), removed) << k;
    }
}

// Another program keeps device 1's journal: the window writes nothing of it,
// whether that device is shown (row 0) or polled beside the shown one
// (row 1), and says so once; device 2's journal is written as ever.
class HeldJournalTest : public JournalWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeldJournalTest, AJournalAnotherProgramKeepsIsLeftAloneAndSaidOnce) {
    BackgroundProgram holder(JOURNAL_HOLDER_PATH,
                             {folder.path().toStdString(), "sn4321", "5", "--hold"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder.err() == "held\n"; }, 30000)) << holder.err();
    const QByteArray before = bytesOf(journalFile(4321));
    ASSERT_FALSE(before.isEmpty());

    storeSimLine(
        {"addr=1,model=1008,serial=4321,behaviour=fixed,pressure=35.5,"
         "temperature=20",
         "addr=2,model=1008,serial=4322,behaviour=fixed,pressure=400.25,"
         "temperature=30"});
    openWindow({"vorn", "--port", line});
    QSignalSpy notices(parts.statusBar, &QStatusBar::messageChanged);
    view->selectedDeviceTicks().setPeriod(100);
    appendDeviceLine(view->session(), "1 ", 1);
    appendDeviceLine(view->session(), "2 ", 2);
    ASSERT_TRUE(select(GetParam(), 3));
    const DeviceList& list = view->session().deviceList();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list.entry(0).serialNumber == 4321 && list.entry(1).serialNumber == 4322; },
        30000));
    // Device 1's polls since it is known have reached the window.
    const int polled = sim->requestCount(1, kMeasure);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sim->requestCount(1, kMeasure) >= polled + 10; }, 30000));
    ASSERT_TRUE(waitTicks(10));
    waitWritten();

    const QString notice = "Журнал sn4321 ведёт другая программа: здесь не пишется";
    EXPECT_TRUE(QTest::qWaitFor([&] { return noticesSaying(notices, notice) > 0; }, 15000));
    // Said once, however many of its samples follow.
    ASSERT_TRUE(waitTicks(5));
    waitWritten();
    EXPECT_EQ(noticesSaying(notices, notice), 1);
    EXPECT_EQ(bytesOf(journalFile(4321)), before);
    EXPECT_GE(samplesIn(journalFile(4322)).size(), 3u);
    EXPECT_EQ(holder.stop(SIGTERM), 128 + SIGTERM);
    const std::vector<JournalSample> kept = samplesIn(journalFile(4321));
    ASSERT_EQ(kept.size(), 5u);
    for (const JournalSample& s : kept) {
        EXPECT_EQ(s.pressure, 111.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldJournalTest, ::testing::Values(0, 1), [](const auto& info) {
    return std::string(info.param == 0 ? "Shown" : "PolledBeside");
});
