/*
 * Follows the command line from words to window. parseCommandLine turns the arguments into lists
 * of ports and devices, or into an error with an exit status. openMainFrame takes that result
 * together with the stored settings, opens the port, and lists and polls the devices, here against
 * a simulator on a pseudo-terminal. The last tests start the built program itself and read its
 * exit status and output. Everything after the parsing tests is left out on Windows.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "devices/DeviceListCommands.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "window/CMainFrame.h"
#include "window/CTolmexApp.h"
#include "window/CTolmexView.h"
#ifndef _WIN32
#include "support/RunProgram.h"
#include "support/SimProcess.h"
#endif
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"

namespace {

// A value may follow its option as the next word or after an equals sign, and the two forms mix
// freely. The first word is the program's name and is not read as an argument.
TEST(CommandLineTest, CollectsEveryPortAndDeviceInOrder) {
    const CommandLine line = parseCommandLine({"vorn", "--port", "/tmp/a/line", "--device", "12",
                                               "--port=/dev/ttyUSB0", "--device=3", "--trend"});
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_EQ(line.ports, QStringList({"/tmp/a/line", "/dev/ttyUSB0"}));
    EXPECT_EQ(line.devices, QStringList({"12", "3"}));
    EXPECT_TRUE(line.showTrend);
}

TEST(CommandLineTest, PlainStartHasNoPortsAndHidesTheTrend) {
    const CommandLine line = parseCommandLine({"vorn"});
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_TRUE(line.ports.isEmpty());
    EXPECT_TRUE(line.devices.isEmpty());
    EXPECT_FALSE(line.showTrend);
}

// The cases are an unknown option, a stray word, and --port or --device as the last word with no
// value.
TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
    EXPECT_FALSE(parseCommandLine({"vorn", "--baud", "9600"}).error.isEmpty());
    EXPECT_FALSE(parseCommandLine({"vorn", "--port"}).error.isEmpty());
    EXPECT_FALSE(parseCommandLine({"vorn", "file.rc"}).error.isEmpty());
    EXPECT_FALSE(parseCommandLine({"vorn", "--device"}).error.isEmpty());
}

class DeviceAddressTest : public ::testing::TestWithParam<const char*> {};

// Only a device's own address, 1 to 247, written as digits alone.
TEST_P(DeviceAddressTest, IsRefused) {
    // The good address in front shows that one bad address is enough to refuse the whole line, and
    // that the message names the bad one.
    const CommandLine line = parseCommandLine({"vorn", "--device", "1", "--device", GetParam()});
    EXPECT_EQ(line.error, QStringLiteral("Bad device address: %1").arg(GetParam()));
}

struct PortAddressRow {
    const char* given;
    const char* said;  // empty: taken
};

class PortAddressTest : public ::testing::TestWithParam<PortAddressRow> {};

// A line behind the network is named by its address; one that cannot be
// an address is one line and status 2, as vornctl has it.
TEST_P(PortAddressTest, IsTakenOrRefusedInOneLine) {
    const CommandLine line =
        parseCommandLine({"vorn", "--port", "/dev/ttyUSB0", "--port", GetParam().given});
    if (!*GetParam().said) {
        EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
        EXPECT_EQ(line.ports, QStringList({"/dev/ttyUSB0", GetParam().given}));
        return;
    }
    EXPECT_EQ(line.error, QString::fromUtf8(GetParam().said));
    EXPECT_EQ(line.errorStatus, 2);
}

// A text without :// is a path even when it holds a colon, as /tmp/a:b does. Brackets keep the
// colons of an IPv6 address apart from the one before the port number. Port 0 is refused with the
// same words as a missing port.
INSTANTIATE_TEST_SUITE_P(
    CommandLineTest, PortAddressTest,
    ::testing::Values(
        PortAddressRow{"socket://127.0.0.1:4001", ""}, PortAddressRow{"rfc2217://gw:2001", ""},
        PortAddressRow{"modbus-tcp://[fd00::1]:502", ""}, PortAddressRow{"/tmp/a:b", ""},
        PortAddressRow{"socket://:4001", "socket://:4001: В адресе нет имени узла"},
        PortAddressRow{"rfc2217://gw", "rfc2217://gw: В адресе нет номера порта от 1 до 65535"},
        PortAddressRow{"modbus-tcp://gw:0",
                       "modbus-tcp://gw:0: В адресе нет номера порта от 1 до 65535"},
        PortAddressRow{"telnet://gw:23",
                       "telnet://gw:23: Неизвестный вид адреса: нужен socket://, rfc2217:// "
                       "или modbus-tcp://"}));

// 0 and 248 lie just outside the range. Blanks are not trimmed and a sign is not accepted.
INSTANTIATE_TEST_SUITE_P(CommandLineTest, DeviceAddressTest,
                         ::testing::Values("", "1234", "a1", "-1", " 1", "1 ", "0", "248", "300"));

#ifndef _WIN32
// vorn-sim runs on a pseudo-terminal, which Windows has not; under Wine
// tests/wine/wine_window_com_test.cpp opens the window on one through COM7.

// The frame as the program opens it, with the line of vorn-sim as the
// stored port at 9600 bit/s, 8N1.
class OpenMainFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings and recorded prompts outlive a test, so both are emptied first; the fresh-start
        // test relies on finding no stored port.
        ClearStoredSettings();
        recordingPrompts().clear();
        // With no system ports reported, the result does not depend on the machine running the
        // test.
        setSystemPortLister([] { return QStringList(); });
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"addr=1,model=1008,serial=4321,behaviour=normal",
                                     "addr=2,model=1005,serial=1234,behaviour=normal",
                                     "addr=3,model=2018,serial=777,behaviour=normal"});
        line = QString::fromStdString(sim->port());
    }

    void TearDown() override {
        // The frame goes first, because it holds the line open and polls it, and the simulator at
        // the other end must outlive that. The ports and the lister are state of the whole process
        // and are reset for the next test.
        frame.reset();
        sim.reset();
        setCommandLinePorts({});
        setSystemPortLister({});
    }

    void storeLine() {
        PortSettings settings;
        // The settings hold the rate's place in kBaudRates, not the rate itself.
        settings.baudIndex = static_cast<int32_t>(
            std::find(kBaudRates.begin(), kBaudRates.end(), 9600u) - kBaudRates.begin());
        settings.portName = line;
        ASSERT_TRUE(writePortSettings(*openSettingsStore(), settings));
    }

    // Reads the list as the user sees it, which the tests compare separately from the session's
    // own device list. It needs an open frame.
    QStringList lines() const {
        QStringList texts;
        const QListView* list = FormParts(*frame->view()).connectionList;
        for (int row = 0; row < LineCount(list); ++row) {
            texts << LineText(list, row);
        }
        return texts;
    }

    std::unique_ptr<SimProcess> sim;
    QString line;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(OpenMainFrameTest, ListsEachDeviceAndPollsTheFirst) {
    storeLine();
    // Device 2 is named twice but listed once, at its first place. A line's text here is the
    // address and a blank.
    frame = openMainFrame(parseCommandLine(
        {"vorn", "--port", line, "--device", "2", "--device", "1", "--device", "2"}));
    CTolmexView* view = frame->view();
    const FormParts parts(*view);
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(lines(), QStringList({"2 ", "1 "}));
    EXPECT_EQ(view->session().deviceList().addresses(), (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(SelectedLine(parts.connectionList), 0);
    ASSERT_EQ(SelectedLine(parts.connectionList), 0);
    EXPECT_EQ(LineText(parts.connectionList, 0), "2 ");
    // 1005 is the model simulated at address 2, while address 1 has 1008, so the label shows which
    // of the two is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return parts.modelLabel->text() == "1005"; }, 8000))
        << qPrintable(parts.modelLabel->text());
    EXPECT_TRUE(parts.trendButton->isEnabled());
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

TEST_F(OpenMainFrameTest, OnAFreshStartTheGivenPortOpensWithTheDefaults) {
    // No stored settings: the port named on the command line opens all the
    // same, with the dialog's defaults (1200 bit/s, 8 bits, no parity, 1 stop
    // bit), and the device is listed and polled.
    frame = openMainFrame(parseCommandLine({"vorn", "--port", line, "--device", "1"}));
    ASSERT_NE(frame->view()->session().port(), nullptr);
    EXPECT_EQ(frame->view()->session().port()->lineSettings().baudRate, 1200u);
    EXPECT_EQ(lines(), QStringList{"1 "});
    // A pseudo-terminal passes bytes whatever rate is set, so the simulator sees the requests at
    // 1200 bit/s too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->requestCount(1, 4) > 0; }, 8000));
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

// Without an open port the given devices go neither into the visible list nor into the session.
TEST_F(OpenMainFrameTest, AGivenPortThatCannotOpenLeavesTheDevicesOut) {
    frame =
        openMainFrame(parseCommandLine({"vorn", "--port", "/nonexistent/tty", "--device", "1"}));
    EXPECT_EQ(frame->view()->session().port(), nullptr);
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(frame->view()->session().deviceList().empty());
}

TEST_F(OpenMainFrameTest, ThePortsListIsListedAndPolledAgainAtTheNextStart) {
    storeLine();
    frame = openMainFrame(parseCommandLine({"vorn", "--port", line, "--device", "3"}));
    CTolmexView* view = frame->view();
    ASSERT_NE(view->session().port(), nullptr);
    // A device found at another rate keeps it; and its line text.
    appendDeviceLine(view->session(), "1 (Vorn-1008) 19200", 1, 19200);
    // The old frame must be gone before the next openMainFrame: a plain assignment would build the
    // new one while the old still held the line. By then the list is stored too, since the second
    // start reads it back.
    frame.reset();

    frame = openMainFrame(parseCommandLine({"vorn", "--port", line}));
    // The old view died with its frame, so the pointer is fetched anew.
    view = frame->view();
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(lines(), QStringList({"3 ", "1 (Vorn-1008) 19200"}));
    ASSERT_EQ(view->session().deviceList().size(), 2u);
    // Device 1 keeps its 19200 although the port is stored at 9600.
    EXPECT_EQ(view->session().deviceList().rateAt(1), 19200u);
    // Polled without a selection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->requestCount(3, 4) > 0; }, 8000));
    EXPECT_FALSE(view->session().current().has_value());

    // Closing the port empties the list, and it is not stored so.
    view->OnPortClose();
    frame.reset();
    frame = openMainFrame(parseCommandLine({"vorn", "--port", line}));
    EXPECT_EQ(lines(), QStringList({"3 ", "1 (Vorn-1008) 19200"}));
}

// The program itself, before any window: --help and a missing display.
TEST(ProgramStartTest, HelpPrintsTheOptionsWithoutADisplay) {
    // In the last argument a bare name removes the variable from the program's environment, and
    // NAME=value sets it.
    BackgroundProgram vorn(VORN_PATH, {"--help"},
                           {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_EQ(vorn.waitForEnd(std::chrono::seconds(60)), 0) << vorn.err();
    const ProgramRun run = runProgram(VORN_PATH, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: vorn [options]")) << run.out;
    for (const char* option : {"--port <PATH>", "--device <ADDR>", "--journal <PATH>", "--help"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run.out.find("--trend"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST(ProgramStartTest, ABadPortAddressIsOneLineAndStatus2) {
    // Answered before any window, so also without a display.
    BackgroundProgram vorn(VORN_PATH, {"--port", "/dev/ttyS0", "--port=socket://gw:99999"},
                           {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
    // 99999 is above the highest port number, and the valid port before it does not help.
    // Comparing the whole error output shows that nothing else is printed there.
    EXPECT_EQ(vorn.waitForEnd(std::chrono::seconds(60)), 2);
    EXPECT_EQ(vorn.err(), "vorn: socket://gw:99999: В адресе нет номера порта от 1 до 65535\n");
}

struct DisplayRow {
    const char* name;
    std::vector<std::string> env;
    const char* said;
};

class NoDisplayTest : public ::testing::TestWithParam<DisplayRow> {};

// Status 1 stands for a window that could not open, apart from the 2 of a bad argument.
TEST_P(NoDisplayTest, IsOneLineAndStatus1) {
    BackgroundProgram vorn(VORN_PATH, {}, GetParam().env);
    EXPECT_EQ(vorn.waitForEnd(std::chrono::seconds(60)), 1);
    EXPECT_EQ(vorn.err(), GetParam().said);
}

// An unset DISPLAY is told apart from one that names a display which cannot be reached, and only
// the second message repeats the name.
INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplayTest,
    ::testing::Values(DisplayRow{"Unset",
                                 {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"},
                                 "vorn: no display to open the window on (DISPLAY is not set)\n"},
                      DisplayRow{"Unreachable",
                                 {"QT_QPA_PLATFORM", "DISPLAY=:97", "WAYLAND_DISPLAY"},
                                 "vorn: cannot open the window on the display :97\n"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
