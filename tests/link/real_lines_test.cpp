// Transactions against vorn-sim failing as real lines do: slow rates paced
// both ways, an adapter that hears its own requests, a line that goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "link/BaudRates.h"
#include "link/ModbusFrame.h"
#include "link/Transactions.h"
#include "support/DeviceReads.h"
#include "support/ProcessEntries.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kLine = {
    "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
    "behaviour=fixed,temperature=25.0,pressure=101.325",
    "addr=2,behaviour=silent",
};

void expectMeasurement(DeviceContext& device) {
    const MeasurementResult result = ReadMeasurement(device);
    ASSERT_EQ(result.outcome, MeasurementResult::Outcome::Values);
    EXPECT_FLOAT_EQ(result.temperature, 25.0f);
    EXPECT_FLOAT_EQ(result.pressure, 101.325f);
}

bool yes(CalibrationKind) {
    return true;
}

SerialPortPtr openLine(const SimProcess& sim, uint32_t baud, bool echo) {
    return OpenSerialPort(sim.port(), LineSettings{.baudRate = baud, .echo = echo});
}

// Every transaction; the measurement and one identity read only below 1200
// bit/s, where each exchange takes seconds.
void expectEveryTransaction(const SerialPortPtr& port, uint32_t baud) {
    DeviceContext device = contextFor(port, 1);
    expectMeasurement(device);
    EXPECT_EQ(ReadSerialNumber(device), 4321);
    if (baud < 1200) {
        return;
    }
    EXPECT_EQ(ReadModel(device), 1008);
    EXPECT_EQ(ReadLowerLimit(device), 0);
    EXPECT_EQ(ReadUpperLimit(device), 1600);
    // The coil write's reply is a copy of its request: on an echoing line
    // echo and reply both come, and one request does.
    EXPECT_EQ(Calibrate(CalibrationKind::Zero, device, yes), 1);
    const ProbeResult probe = ProbeDevice(*port, 1);
    EXPECT_EQ(probe.outcome, ProbeResult::Outcome::Identified);
    EXPECT_EQ(probe.text, "1 (Vorn-1008)");
    EXPECT_EQ(WriteBaudCode(device, 3), 0);
}

// Every rate of the port settings, the line paced both ways (at 600 bit/s
// the identity read needs 133 + 117 ms of wire against its 240 ms; at 300
// the measurement's reply alone takes 433 ms against 420), on a plain line
// and on one that hears its requests with the echo setting on.
struct LineCase {
    uint32_t baud;
    bool echo;
};

class PacedRate : public testing::TestWithParam<LineCase> {};

TEST_P(PacedRate, EveryTransactionWorks) {
    const auto [baud, echo] = GetParam();
    SimProcess sim(kLine, {.baud = baud, .pace = true, .echo = echo});
    const SerialPortPtr port = openLine(sim, baud, echo);
    expectEveryTransaction(port, baud);
    EXPECT_TRUE(port->lineEcho() == (echo ? LineEcho::Heard : LineEcho::Unknown));
    EXPECT_FALSE(port->echoMissing());
    if (echo) {
        EXPECT_TRUE(sim.waitForLogLine("ECHO "));
    }
}

std::vector<LineCase> everyRateBothWays() {
    std::vector<LineCase> cases;
    for (const bool echo : {false, true}) {
        for (const uint32_t baud : kBaudRates) {
            cases.push_back({baud, echo});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, PacedRate, testing::ValuesIn(everyRateBothWays()),
                         [](const auto& info) {
                             return std::to_string(info.param.baud) +
                                    (info.param.echo ? "_echo" : "");
                         });

// With parity and two stop bits a character is 12 bits: the pacing and the
// time-outs both count them.
TEST(PacedLine, ElevenAndTwelveBitCharactersAt600) {
    SimProcess sim(kLine,
                   {.baud = 600, .pace = true, .extraArgs = {"--parity", "even", "--stop", "2"}});
    const SerialPortPtr port = OpenSerialPort(600, sim.port(), 8, 2, 2);
    DeviceContext device = contextFor(port, 1);
    expectMeasurement(device);
    EXPECT_EQ(ReadModel(device), 1008);
}

TEST(PacedLine, SilentDeviceAtNineThousandSixHundredKeepsItsTimeOut) {
    SimProcess sim(kLine, {.baud = 9600, .pace = true});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    DeviceContext silent = contextFor(port, 2);
    const auto start = Clock::now();
    EXPECT_EQ(ReadMeasurement(silent).outcome, MeasurementResult::Outcome::NoAnswer);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 420ms);
    EXPECT_LT(took, 600ms);
}

// Without the setting, an echoing line's replies are damaged: the echo is
// not taken away by guesswork.
TEST(EchoingLine, WithoutTheSettingTheEchoSpoilsTheReply) {
    SimProcess sim(kLine, {.echo = true});
    DeviceContext device = contextFor(openLine(sim, 9600, false), 1);
    EXPECT_NE(ReadMeasurement(device).outcome, MeasurementResult::Outcome::Values);
    EXPECT_EQ(ReadModel(device), kModelFailure);
}

// The quick probe waits for the reply, not the echo, to begin.
TEST(EchoingLine, QuickProbeFindsTheDeviceAndNotTheEcho) {
    SimProcess sim(kLine, {.baud = 9600, .pace = true, .echo = true});
    const SerialPortPtr port = openLine(sim, 9600, true);
    const ProbeResult found = ProbeDeviceQuickly(*port, 1, 50ms);
    EXPECT_EQ(found.outcome, ProbeResult::Outcome::Identified);
    EXPECT_EQ(found.text, "1 (Vorn-1008)");
    EXPECT_EQ(ProbeDeviceQuickly(*port, 2, 50ms).outcome, ProbeResult::Outcome::NoAnswer);
}

// A line set to echo that does not still works: what came back first is the
// reply's front.
TEST(EchoingLine, SettingOnAQuietLineStillReads) {
    SimProcess sim(kLine);
    DeviceContext device = contextFor(openLine(sim, 9600, true), 1);
    expectMeasurement(device);
    EXPECT_EQ(ReadUpperLimit(device), 1600);
}

// The port learns from its first exchanges whether a line set to echo
// does. On one that does not, the coil write's reply (a copy of its request)
// is the reply even before anything else has shown it: one request, never
// five. On one that does, the echo and then the reply come.
struct FirstExchange {
    const char* name;
    bool lineEchoes;
    std::function<void(const SerialPortPtr&)> first;  // before the calibration
};

void PrintTo(const FirstExchange& row, std::ostream* out) {
    *out << row.name;
}

class EchoLearnt : public testing::TestWithParam<FirstExchange> {};

TEST_P(EchoLearnt, CalibrationIsSentOnceAndTheWindowCanSayWhy) {
    const FirstExchange& row = GetParam();
    SimProcess sim(kLine, {.echo = row.lineEchoes});
    const SerialPortPtr port = openLine(sim, 9600, true);
    EXPECT_TRUE(port->lineEcho() == LineEcho::Unknown);
    row.first(port);
    DeviceContext device = contextFor(port, 1);
    EXPECT_EQ(Calibrate(CalibrationKind::Zero, device, yes), 1);
    EXPECT_EQ(sim.requestCount(1, kWriteSingleCoil), 1);
    EXPECT_EQ(port->echoMissing(), !row.lineEchoes);
    EXPECT_TRUE(port->lineEcho() == (row.lineEchoes ? LineEcho::Heard : LineEcho::Absent));
    // And everything else goes on working either way.
    expectMeasurement(device);
    EXPECT_EQ(ReadModel(device), 1008);
    EXPECT_EQ(Calibrate(CalibrationKind::Range, device, yes), 1);
    EXPECT_EQ(sim.requestCount(1, kWriteSingleCoil), 2);
    EXPECT_EQ(ProbeDeviceQuickly(*port, 1, 50ms).text, "1 (Vorn-1008)");
}

void nothing(const SerialPortPtr&) {}

void measure(const SerialPortPtr& port) {
    DeviceContext device = contextFor(port, 1);
    expectMeasurement(device);
}

void askTheSilentOne(const SerialPortPtr& port) {
    DeviceContext silent = contextFor(port, 2);
    EXPECT_EQ(ReadMeasurement(silent).outcome, MeasurementResult::Outcome::NoAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EchoLearnt,
    testing::Values(FirstExchange{"QuietLineCalibrationFirst", false, nothing},
                    FirstExchange{"QuietLineMeasurementFirst", false, measure},
                    FirstExchange{"QuietLineSilentDeviceFirst", false, askTheSilentOne},
                    FirstExchange{"EchoingLineCalibrationFirst", true, nothing},
                    FirstExchange{"EchoingLineMeasurementFirst", true, measure},
                    FirstExchange{"EchoingLineSilentDeviceFirst", true, askTheSilentOne}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EchoingLine, SilentDeviceIsStillNoAnswer) {
    SimProcess sim(kLine, {.echo = true});
    const SerialPortPtr port = openLine(sim, 9600, true);
    DeviceContext silent = contextFor(port, 2);
    EXPECT_EQ(ReadMeasurement(silent).outcome, MeasurementResult::Outcome::NoAnswer);
    EXPECT_EQ(ReadModel(silent), kModelFailure);
    // Only the echo comes back: that is no device taking the calibration,
    // so all five attempts are sent.
    EXPECT_EQ(Calibrate(CalibrationKind::Range, silent, yes), 5);
    // The probe's echo passes the reply test as it stands: it must not be
    // taken for a device (a search would find every address).
    EXPECT_EQ(ProbeDevice(*port, 2).outcome, ProbeResult::Outcome::NoAnswer);
}

// On a line without an echo, the coil write's one reply counts at once: no
// time is spent waiting for a second copy.
TEST(QuietLine, LoneCoilEchoIsTheReply) {
    SimProcess sim(kLine);
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    DeviceContext device = contextFor(port, 1);
    const auto start = Clock::now();
    EXPECT_EQ(Calibrate(CalibrationKind::Factory, device, yes), 1);
    EXPECT_LT(Clock::now() - start, 200ms);
}

TEST(LostLine, UnpluggedLineIsLostAtOnceAndFoundAgain) {
    SimProcess sim(kLine, {.link = true});
    const size_t before = OpenDescriptors();
    SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    DeviceContext device = contextFor(port, 1);
    expectMeasurement(device);

    sim.unplug();
    const auto start = Clock::now();
    EXPECT_EQ(ReadMeasurement(device).outcome, MeasurementResult::Outcome::NoAnswer);
    EXPECT_LT(Clock::now() - start, 100ms);  // not the 420 ms of a silent device
    EXPECT_TRUE(port->lost());
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(std::filesystem::exists(sim.port()));

    sim.replug();
    port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    device.port = port;
    expectMeasurement(device);
}

}  // namespace
