// An adapter unplugged under the window and plugged back: vorn-sim's line
// vanishes and returns at the same path, and the window finds it again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "FormOnSim.h"
#include "devices/PortRecovery.h"
#include "devices/SelectedDeviceTicks.h"
#include "dialogs/CChangeAddress.h"
#include "recording/MeasurementHistory.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"
#include "window/CMyStatusBar.h"

namespace {

constexpr int kPeriodMs = 100;

// True while this process has a descriptor open on `device`.
bool holdsDevice(const QString& device) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && QString::fromStdString(target.string()) == device) {
            return true;
        }
    }
    return false;
}

// What this process has done so far: its read calls (of any descriptor) and
// the processor time of all its threads.
struct ProcessWork {
    long long reads = 0;
    std::chrono::microseconds cpu{};
};

ProcessWork processWork() {
    ProcessWork work;
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") {
            work.reads = value;
        }
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
        work.cpu += std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
    }
    return work;
}

// Another holder of a port: its own open of the device under the exclusive
// lock that ports take, as another program would hold it. In this process,
// since a fork after the window's threads have started is no test of ours.
class PortHold {
  public:
    explicit PortHold(const QString& path)
        : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~PortHold() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    bool locked() const { return locked_; }

  private:
    int fd_;
    bool locked_ = false;
};

class LostPortTest : public FormOnSim {
  protected:
    void SetUp() override {
        FormOnSim::SetUp();
        ASSERT_TRUE(byId.isValid());
        setStableNamesDir(byId.path());
    }
    void TearDown() override {
        FormOnSim::TearDown();
        setStableNamesDir({});
    }

    // vorn-sim with device 1 at 19200 bit/s, even parity, two stop bits,
    // opened through the dialog by its path, or by a stable name for it;
    // device 1 is selected and has given a value.
    void startPolling(bool byStableName) {
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"addr=1,behaviour=fixed,temperature=21.5,pressure=99.5"},
            SimProcess::Options{
                .baud = 19200, .link = true, .extraArgs = {"--parity", "even", "--stop", "2"}});
        portName = QString::fromStdString(sim->port());
        if (byStableName) {
            const QString line = portName;
            portName = byId.filePath("usb-Vorn_RS485_0001-if00-port0");
            ASSERT_TRUE(QFile::link(line, portName));
            setSystemPortLister([line] { return QStringList{line}; });
        } else {
            setCommandLinePorts({portName});
        }
        startWithoutPort();
        view->portRecovery().setPeriod(kPeriodMs);
        openThroughDialog(portName, "19200", "Even", "2");
        ASSERT_NE(view->session().port(), nullptr);
        device = QFileInfo(portName).canonicalFilePath();
        ASSERT_TRUE(holdsDevice(device));
        selectDevice(1);
        ASSERT_TRUE(waitFor([&] { return valuesSince(0) > 0; }));
    }

    MeasurementHistory& history() { return view->history(); }
    // Samples with values and gaps recorded from index `from` on (no ring
    // wrap in a test).
    int valuesSince(size_t from) {
        int count = 0;
        for (size_t i = from; i < history().size(); ++i) {
            count += isNoValue(history().pressure(i)) ? 0 : 1;
        }
        return count;
    }
    int gapsSince(size_t from) {
        return static_cast<int>(history().size() - from) - valuesSince(from);
    }

    bool lostShown() { return view->session().port() == nullptr && linkPane() == "Порт потерян"; }

    void unplugAndWaitForTheLoss() {
        sim->unplug();
        ASSERT_TRUE(waitFor([&] { return lostShown(); }));
    }

    bool listButtonsEnabled(bool enabled) const {
        return parts.searchButton->isEnabled() == enabled &&
               parts.addButton->isEnabled() == enabled &&
               parts.deleteButton->isEnabled() == enabled;
    }

    bool calibrationEnabled(bool enabled) const {
        return parts.zeroButton->isEnabled() == enabled &&
               parts.rangeButton->isEnabled() == enabled &&
               parts.factoryButton->isEnabled() == enabled;
    }

    QTemporaryDir byId;
    QString portName;
    QString device;  // the pseudo-terminal the port was opened on
};

class UnplugTest : public LostPortTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnplugTest, LostPortIsReleasedGapsRecordedAndPollingResumesOnceItIsBack) {
    startPolling(GetParam());
    const SerialPortPtr first = view->session().port();
    ASSERT_TRUE(calibrationEnabled(true));

    unplugAndWaitForTheLoss();
    // The form without a port, the device node given back, the list kept.
    EXPECT_TRUE(first->lost());
    EXPECT_FALSE(holdsDevice(device));
    EXPECT_TRUE(listButtonsEnabled(false));
    // A calibration could not reach the device: not offered.
    EXPECT_TRUE(calibrationEnabled(false));
    EXPECT_EQ(parts.statusBar->paneText(CMyStatusBar::PortPane), "  port: ----   ");
    EXPECT_EQ(lines(), QStringList({"1 (Vorn-1008)"}));
    EXPECT_EQ(SelectedLine(parts.connectionList), 0);
    EXPECT_TRUE(view->portRecovery().looking());
    EXPECT_FALSE(view->selectedDeviceTicks().isPolling());
    // No thread is left reading a dead line: only the window's timer looks.
    EXPECT_TRUE(waitFor([&] { return view->session().workers().running() == 0; }));

    // One gap for each second without the port, and nothing else.
    const size_t lostAt = history().size();
    ASSERT_TRUE(waitFor([&] { return history().size() >= lostAt + 3; }));
    EXPECT_EQ(valuesSince(lostAt), 0);
    EXPECT_EQ(linkPane(), "Порт потерян");
    // Nothing spins on the dead line: over a second the whole process makes
    // a few reads for its event loop, where a loop on a failing read would
    // make hundreds of thousands, and it mostly sleeps.
    const ProcessWork before = processWork();
    QTest::qWait(1000);
    const ProcessWork after = processWork();
    EXPECT_LT(after.reads - before.reads, 300);
    EXPECT_LT(after.cpu - before.cpu, std::chrono::milliseconds(300));

    sim->replug();
    const size_t backAt = history().size();
    // Back within two seconds, by itself, polling the same device again.
    ASSERT_TRUE(waitFor([&] { return valuesSince(backAt) > 0; }, std::chrono::seconds(2)));
    const SerialPortPtr port = view->session().port();
    ASSERT_NE(port, nullptr);
    EXPECT_NE(port, first);
    EXPECT_EQ(QString::fromStdString(port->name()), portName);
    EXPECT_EQ(port->lineSettings().baudRate, 19200u);
    EXPECT_EQ(port->lineSettings().byteSize, 8);
    EXPECT_EQ(port->lineSettings().parity, 2);
    EXPECT_EQ(port->lineSettings().stopBits, 2);
    EXPECT_TRUE(listButtonsEnabled(true));
    EXPECT_TRUE(calibrationEnabled(true));
    EXPECT_EQ(parts.statusBar->paneText(CMyStatusBar::BaudPane), "  baud: 19200  ");
    EXPECT_EQ(parts.statusBar->paneToolTip(CMyStatusBar::PortPane), portName);
    ASSERT_TRUE(view->session().current().has_value());
    EXPECT_EQ(view->session().current()->address, 1);
    EXPECT_EQ(linkPane(), "Нет ошибок");
    EXPECT_EQ(parts.pressureEdit->text(), "99.5");
    EXPECT_FALSE(view->portRecovery().looking());
    EXPECT_TRUE(messages().empty());
}

INSTANTIATE_TEST_SUITE_P(ByPathOrStableName, UnplugTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StableName" : "Path"; });

TEST_F(LostPortTest, APortBusyAtItsReturnIsTriedAgainQuietly) {
    startPolling(false);
    unplugAndWaitForTheLoss();
    // The window's looks run on its event loop, which neither of these
    // runs: the port is held before the first look at it.
    sim->replug();
    {
        const PortHold otherProgram(portName);
        ASSERT_TRUE(otherProgram.locked());
        const size_t heldAt = history().size();
        ASSERT_TRUE(waitFor([&] { return history().size() >= heldAt + 3; }));
        EXPECT_EQ(view->session().port(), nullptr);
        EXPECT_TRUE(view->portRecovery().looking());
        EXPECT_EQ(linkPane(), "Порт потерян");
    }
    const size_t freedAt = history().size();
    ASSERT_TRUE(waitFor([&] { return valuesSince(freedAt) > 0; }));
    EXPECT_NE(view->session().port(), nullptr);
    EXPECT_TRUE(messages().empty());
}

TEST_F(LostPortTest, ClosingThePortDuringTheOutageEndsTheLooking) {
    startPolling(false);
    unplugAndWaitForTheLoss();
    view->command(32778)->trigger();
    EXPECT_FALSE(view->portRecovery().looking());
    EXPECT_NE(linkPane(), "Порт потерян");
    EXPECT_TRUE(lines().isEmpty());

    sim->replug();
    const size_t closedAt = history().size();
    // Several periods pass without a look: nothing reopens, nothing is
    // recorded.
    QTest::qWait(6 * kPeriodMs);
    EXPECT_EQ(view->session().port(), nullptr);
    EXPECT_EQ(history().size(), closedAt);
    EXPECT_FALSE(holdsDevice(QFileInfo(portName).canonicalFilePath()));
    EXPECT_TRUE(messages().empty());
}

TEST_F(LostPortTest, APortLostDuringASearchEndsItAndIsFoundAgain) {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"addr=1,behaviour=normal"},
                                       SimProcess::Options{.link = true});
    portName = QString::fromStdString(sim->port());
    setCommandLinePorts({portName});
    startWithoutPort();
    view->portRecovery().setPeriod(kPeriodMs);
    openThroughDialog(portName);
    QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    // Device 1 answers, the silent addresses after it keep the search busy.
    ASSERT_TRUE(waitFor([&] { return lines().size() == 1; }));
    ASSERT_EQ(parts.searchButton->text(), "Остановить");
    const size_t before = history().size();

    unplugAndWaitForTheLoss();
    EXPECT_EQ(parts.searchButton->text(), "Поиск");
    EXPECT_FALSE(view->session().searchRunning());
    EXPECT_TRUE(listButtonsEnabled(false));

    sim->replug();
    ASSERT_TRUE(waitFor([&] { return view->session().port() != nullptr; }));
    EXPECT_TRUE(listButtonsEnabled(true));
    EXPECT_NE(linkPane(), "Порт потерян");
    // No device was polled: nothing to record, nothing to resume.
    EXPECT_EQ(history().size(), before);
    EXPECT_FALSE(view->selectedDeviceTicks().isPolling());
    EXPECT_TRUE(messages().empty());
}

// A search across rates switches the port for each pass: a port lost then
// comes back with the line it was opened with.
TEST_F(LostPortTest, LostDuringASearchAcrossRatesItComesBackAtItsOwnRate) {
    openSettingsStore()->setValue(SettingsKeys::kAnswerAllowance, 15);
    startPolling(false);
    view->command(32791)->trigger();
    ASSERT_TRUE(waitFor(
        [&] { return parts.statusBar->paneText(CMyStatusBar::BaudPane) == "  baud: 38400  "; }));
    ASSERT_TRUE(waitFor([&] { return sim->requestCount(5, 0x11) > 0; }));
    unplugAndWaitForTheLoss();
    ASSERT_TRUE(waitFor([&] { return !view->session().searchRunning(); }));
    sim->replug();
    ASSERT_TRUE(waitFor([&] { return view->session().port() != nullptr; }));
    // Opened again with its own line (a device the search found at 38400
    // is polled at that rate, the port switched for it and back).
    EXPECT_EQ(view->session().portLine().baudRate, 19200u);
    EXPECT_EQ(parts.statusBar->paneText(CMyStatusBar::BaudPane), "  baud: 19200  ");
    openSettingsStore()->remove(SettingsKeys::kAnswerAllowance);
}

// The address change's transactions find the port gone: the window says so
// and finds it again, and polls the device once it is back.
TEST_F(LostPortTest, LostDuringAnAddressChangeItIsLostAndFoundAgain) {
    startPolling(false);
    bool shown = false;
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<CChangeAddress*>(modal);
        ASSERT_NE(dialog, nullptr);
        shown = true;
        dialog->addressEdit->setText("5");
        // Gone while the command probes the new address.
        sim->unplug();
        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    });
    view->command(32782)->trigger();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(waitFor([&] { return lostShown(); }));
    ASSERT_TRUE(waitFor([&] { return !view->configuring(); }));
    EXPECT_TRUE(view->portRecovery().looking());
    // No device answers without a port: no value is shown.
    EXPECT_EQ(parts.pressureEdit->text(), "");
    EXPECT_EQ(parts.temperatureEdit->text(), "");

    sim->replug();
    const size_t backAt = history().size();
    ASSERT_TRUE(waitFor([&] { return valuesSince(backAt) > 0; }));
    EXPECT_EQ(linkPane(), "Нет ошибок");
    EXPECT_TRUE(view->selectedDeviceTicks().isPolling());
    EXPECT_EQ(parts.pressureEdit->text(), "99.5");
}

}  // namespace
