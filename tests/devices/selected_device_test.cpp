// Selecting a line on the real form, against vorn-sim: the identity, the
// model rule, the stop, and the worker's ends that must not touch a
// released port.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "devices/SelectedDevice.h"
#include "tests/devices/FormFixture.h"
#include "window/CMyStatusBar.h"
#include "window/Graphic.h"

namespace {

using namespace std::chrono_literals;

class SelectedDeviceTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        cycle().setPeriod(100);
    }

    // The identity is shown once the worker has started the timer.
    bool waitForPolling() {
        return WaitUntil([&] { return cycle().isPolling(); });
    }

    // Every worker has ended, and the main thread has shown what they
    // handed back.
    bool waitForWorkersToEnd() {
        if (!WaitUntil([&] { return view->session().workers().running() == 0; })) {
            return false;
        }
        QCoreApplication::processEvents();
        return true;
    }

    QStringList identityTexts() const {
        return {parts.modelLabel->text(),      parts.serialLabel->text(),
                parts.lowerLimitLabel->text(), parts.upperLimitLabel->text(),
                parts.barBottomLabel->text(),  parts.barTopLabel->text()};
    }

    QStringList valueLabelTexts() const {
        return {parts.valueLabels[0]->text(), parts.valueLabels[1]->text(),
                parts.valueLabels[2]->text()};
    }

    bool calibrationEnabled() const {
        return parts.zeroButton->isEnabled() && parts.rangeButton->isEnabled() &&
               parts.factoryButton->isEnabled();
    }
};

TEST_F(SelectedDeviceTest, ShowsTheIdentityOfModel1008) {
    openLine({"addr=1,model=1008,serial=4321,lower=0,upper=1600"});
    ASSERT_FALSE(calibrationEnabled());
    selectDevice(1);
    EXPECT_TRUE(parts.trendButton->isEnabled());
    ASSERT_TRUE(waitForPolling());

    EXPECT_EQ(identityTexts(), (QStringList{"1008", "4321", "0", "1600", "0", "1600"}));
    EXPECT_EQ(parts.scaleTopEdit->text(), "1600");
    EXPECT_EQ(parts.scaleBottomEdit->text(), "0");
    EXPECT_EQ(valueLabelTexts(), (QStringList{"1200.000000", "800.000000", "400.000000"}));
    EXPECT_TRUE(calibrationEnabled());
    EXPECT_EQ(view->shownDevice().lowerLimit(), 0);
    EXPECT_EQ(view->shownDevice().upperLimit(), 1600);
    EXPECT_EQ(parts.chart->scaleTop, 1600.0f);
    EXPECT_EQ(parts.chart->scaleBottom, 0.0f);
    EXPECT_EQ(view->shownDevice().lastModel(), 1008);
    EXPECT_EQ(history().serialNumber, 4321);
    EXPECT_EQ(history().currentDeviceNumber, 4321);
    EXPECT_EQ(history().model, 1008);
    ASSERT_TRUE(view->session().current().has_value());
    EXPECT_EQ(view->session().current()->address, 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is restored";
    // The identity came from the device, in the worker's order.
    EXPECT_GE(sim->requestCount(1, 3), 4);
}

TEST_F(SelectedDeviceTest, AModelNotEndingIn8LeavesTheCalibrationButtonsAsTheyWere) {
    openLine({"addr=1,model=1007,serial=11", "addr=2,model=1008,serial=12",
              "addr=3,model=1005,serial=13"});
    selectDevice(1);
    ASSERT_TRUE(
        WaitUntil([&] { return parts.modelLabel->text() == "1007" && cycle().isPolling(); }));
    EXPECT_FALSE(calibrationEnabled());

    selectDevice(2);
    ASSERT_TRUE(
        WaitUntil([&] { return parts.modelLabel->text() == "1008" && cycle().isPolling(); }));
    EXPECT_TRUE(calibrationEnabled());

    selectDevice(3);
    ASSERT_TRUE(
        WaitUntil([&] { return parts.modelLabel->text() == "1005" && cycle().isPolling(); }));
    EXPECT_TRUE(calibrationEnabled()) << "nothing disables them again";
    EXPECT_EQ(view->shownDevice().lastModel(), 1005);
    EXPECT_EQ(history().model, 1005);
    EXPECT_EQ(history().serialNumber, 13);
}

TEST_F(SelectedDeviceTest, ASilentAddressShowsBadAndIsPolledAnyway) {
    openLine({"addr=1,model=1008", "addr=9,behaviour=silent"});
    DeviceIdentity earlier;  // a model read before
    earlier.model = 4444;
    view->shownDevice().setIdentity(earlier);
    parts.scaleTopEdit->setText("77");
    parts.scaleBottomEdit->setText("7");
    for (QLabel* label : parts.valueLabels) {
        label->setText("x");
    }
    selectDevice(9);
    ASSERT_TRUE(waitForPolling());

    EXPECT_EQ(identityTexts(), QStringList(6, "Bad"));
    EXPECT_EQ(valueLabelTexts(), QStringList(3, ""));
    EXPECT_EQ(parts.scaleTopEdit->text(), "77");
    EXPECT_EQ(parts.scaleBottomEdit->text(), "7");
    EXPECT_EQ(parts.chart->scaleTop, 65535.0f);
    EXPECT_EQ(parts.chart->scaleBottom, 65535.0f);
    EXPECT_EQ(view->shownDevice().lastModel(), 4444);
    EXPECT_EQ(history().model, 4444);
    EXPECT_EQ(history().serialNumber, 0);
    EXPECT_EQ(history().currentDeviceNumber, 0);

    ASSERT_TRUE(waitForSamples(2));
    EXPECT_EQ(parts.statusBar->paneText(CMyStatusBar::LinkPane), "Нет ответа");
    // It has told no value: none is shown.
    EXPECT_EQ(parts.pressureEdit->text(), "");
    EXPECT_EQ(parts.temperatureEdit->text(), "");
    for (size_t i = 0; i < history().size(); ++i) {
        EXPECT_TRUE(isNoValue(history().pressure(i)));
        EXPECT_TRUE(isNoValue(history().temperature(i)));
        EXPECT_EQ(history().deviceNumber(i), 0);
    }
    EXPECT_GE(sim->requestCount(9, 4), 2);
}

TEST_F(SelectedDeviceTest, AnotherLineEndsTheFirstWorkerAndPollsTheNewDevice) {
    openLine({"addr=1,serial=101,behaviour=fixed,pressure=50,temperature=20",
              "addr=2,serial=102,behaviour=fixed,pressure=60,temperature=21"});
    QSignalSpy pressureTexts(parts.pressureEdit, &QLineEdit::textChanged);
    selectDevice(1);
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() == "50"; }));

    selectDevice(2);
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() == "60"; }));
    EXPECT_EQ(parts.serialLabel->text(), "102");

    // The first worker's end showed no value between the two devices' values.
    QStringList shown;
    for (const auto& args : pressureTexts) {
        shown << args.at(0).toString();
    }
    EXPECT_EQ(shown, (QStringList{"50", "", "60"}));
    EXPECT_TRUE(cycle().isPolling());
    EXPECT_EQ(history().deviceNumber(history().size() - 1), 102);
}

TEST_F(SelectedDeviceTest, AfterTheStopTheContextStaysForTheConfigurationCommands) {
    openLine({"addr=4,model=1008,serial=5,lower=0,upper=100"});
    selectDevice(4);
    ASSERT_TRUE(waitForPolling());
    parts.connectionList->selectionModel()->select(LineIndex(parts.connectionList, 0),
                                                   QItemSelectionModel::ClearAndSelect);
    QTest::mouseClick(parts.deleteButton, Qt::LeftButton);

    ASSERT_TRUE(waitForWorkersToEnd());
    EXPECT_FALSE(cycle().isPolling());
    EXPECT_EQ(identityTexts(), QStringList(6, ""));
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text().isEmpty(); }));
    EXPECT_EQ(parts.temperatureEdit->text(), "");
    ASSERT_TRUE(view->session().current().has_value());
    EXPECT_EQ(view->session().current()->address, 4);
    // What stays: the limits, value labels, scale edits, calibration buttons.
    EXPECT_EQ(view->shownDevice().upperLimit(), 100);
    EXPECT_EQ(parts.scaleTopEdit->text(), "100");
    EXPECT_EQ(parts.scaleBottomEdit->text(), "0");
    EXPECT_EQ(valueLabelTexts(), (QStringList{"75.000000", "50.000000", "25.000000"}));
    EXPECT_EQ(parts.chart->scaleTop, 100.0f);
    EXPECT_TRUE(calibrationEnabled());
}

// Starts that must end at once, without a context and without I/O.
enum class NoDevice { NothingSelected, NoPort, ClosedPort };

class WorkerWithoutDeviceTest : public SelectedDeviceTest,
                                public ::testing::WithParamInterface<NoDevice> {};

TEST_P(WorkerWithoutDeviceTest, EndsAtOnceWithoutAContext) {
    openLine({"addr=1,model=1008,serial=1"});
    selectDevice(1);
    ASSERT_TRUE(waitForPolling());
    // A poll answered before the selection's read may have queued the
    // list's own read of the identity: count once it has run.
    ASSERT_TRUE(WaitUntil([&] { return view->session().line().owner().pendingTasks() == 0; }));
    const int identityReads = sim->requestCount(1, 3);

    switch (GetParam()) {
        case NoDevice::NothingSelected:
            parts.connectionList->clearSelection();
            view->OnConnectionSelect();  // as a configuration command does
            break;
        case NoDevice::NoPort:
            view->session().takePort(nullptr, view->session().portLine());
            selectDevice(1);
            break;
        case NoDevice::ClosedPort:
            view->session().port()->close();
            selectDevice(1);
            break;
    }
    ASSERT_TRUE(waitForWorkersToEnd());
    EXPECT_FALSE(view->session().current().has_value());
    EXPECT_FALSE(cycle().isPolling());
    // The polling worker ended as usual; the new one read no identity.
    EXPECT_EQ(parts.modelLabel->text(), "");
    EXPECT_EQ(sim->requestCount(1, 3), identityReads);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Starts, WorkerWithoutDeviceTest,
                         ::testing::Values(NoDevice::NothingSelected, NoDevice::NoPort,
                                           NoDevice::ClosedPort));

TEST_F(SelectedDeviceTest, ClosingThePortWhilePollingStopsTheWorkerCleanly) {
    openLine({"addr=1,model=1008,serial=1,behaviour=fixed,pressure=5,temperature=6"});
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(2));
    ASSERT_TRUE(calibrationEnabled());

    view->command(32778)->trigger();
    // Nothing to send a calibration on.
    EXPECT_FALSE(parts.zeroButton->isEnabled());
    EXPECT_FALSE(parts.rangeButton->isEnabled());
    EXPECT_FALSE(parts.factoryButton->isEnabled());

    ASSERT_TRUE(waitForWorkersToEnd());
    EXPECT_FALSE(cycle().isPolling());
    EXPECT_EQ(view->session().port(), nullptr);
    EXPECT_FALSE(view->session().current().has_value());
    EXPECT_EQ(parts.connectionList->model()->rowCount(), 0);
    EXPECT_TRUE(view->session().deviceList().empty());
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text().isEmpty(); }));
    EXPECT_EQ(parts.temperatureEdit->text(), "");
    EXPECT_EQ(identityTexts(), QStringList(6, ""));
    // Nothing more is recorded once the worker has gone.
    const size_t recorded = history().size();
    QTest::qWait(300);
    EXPECT_EQ(history().size(), recorded);
}

TEST_F(SelectedDeviceTest, QuickChangesOfTheSelectionLeaveOnlyTheNewestWorker) {
    openLine({"addr=1,serial=1", "addr=2,serial=2", "addr=3,serial=3", "addr=4,serial=4"});
    for (uint8_t a = 1; a <= 4; ++a) {
        appendDeviceLine(view->session(), QString::number(a) + ' ', a);
    }
    for (int row = 0; row < 4; ++row) {
        clickLine(row);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return view->session().current() && view->session().current()->address == 4 &&
               cycle().isPolling();
    }));
    // The newest selection is the one shown; no thread was started for it.
    EXPECT_EQ(view->session().workers().tracked(), 0u);
    EXPECT_EQ(parts.serialLabel->text(), "4");
}

// The names of this process's threads, for a count that does not match.
std::string threadNames() {
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += name + "; ";
    }
    return names;
}

int threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

TEST_F(SelectedDeviceTest, ClosingTheWindowEndsTheLinesThread) {
    openLine({"addr=1,serial=1", "addr=2,behaviour=silent"});
    const int threadsBefore = threadsOfThisProcess();
    const std::string namesBefore = threadNames();
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(1));
    // The identity of a silent device is being read when the window closes.
    selectDevice(2);

    const auto before = std::chrono::steady_clock::now();
    frame->close();
    frame.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // The line's own thread went with the window. Another thread of the
    // process (a pool's worker) may come and go meanwhile: the count is
    // waited for, not read once.
    EXPECT_TRUE(WaitUntil([&] { return threadsOfThisProcess() <= threadsBefore - 1; }))
        << namesBefore << " then " << threadNames();
}

}  // namespace
