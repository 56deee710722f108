// Every transaction against the faults of a real line, which vorn-sim puts
// on its replies: no fault may ever give a value, and the line must serve
// the next transaction normally.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "link/Transactions.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kGood = 1;

struct FaultCase {
    const char* name;
    uint8_t address;
    MeasurementResult::Outcome measurement;
    uint16_t model;
    uint16_t lowerLimit;
    int addressWrite;
    ProbeResult::Outcome probe;
    int calibrationRequests;  // 0: depends on timing, not checked
    // The fault leaves part of a reply on its way after the read has ended:
    // wait it out, as the next transaction's purge only drops what is there.
    std::chrono::milliseconds settle;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultyReplies : public testing::TestWithParam<FaultCase> {
  protected:
    static void SetUpTestSuite() {
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "addr=1,behaviour=fixed,temperature=25,pressure=101.325",
            "addr=21,model=1008,lower=10,fault=noise",
            "addr=22,model=1008,lower=10,fault=other-address",
            "addr=23,model=1008,lower=10,fault=other-function",
            "addr=24,model=1008,lower=10,fault=split",
            "addr=25,model=1008,lower=10,fault=half",
        });
        port_ = OpenSerialPort(9600, sim_->port(), 8, 0, 0);
    }
    static void TearDownTestSuite() {
        port_.reset();
        sim_.reset();
    }

    DeviceContext context(uint8_t address) {
        DeviceContext c;
        c.port = port_;
        c.address = address;
        return c;
    }

    static std::unique_ptr<SimProcess> sim_;
    static SerialPortPtr port_;
};

std::unique_ptr<SimProcess> FaultyReplies::sim_;
SerialPortPtr FaultyReplies::port_;

TEST_P(FaultyReplies, GiveFailuresAndLeaveTheLineUsable) {
    const FaultCase& c = GetParam();
    DeviceContext device = context(c.address);
    auto settle = [&] { std::this_thread::sleep_for(c.settle); };

    EXPECT_EQ(ReadMeasurement(device).outcome, c.measurement);
    settle();
    EXPECT_EQ(ReadModel(device), c.model);
    settle();
    EXPECT_EQ(ReadLowerLimit(device), c.lowerLimit);
    settle();
    EXPECT_EQ(WriteDeviceAddress(device, c.address), c.addressWrite);
    settle();
    const ProbeResult probe = ProbeDevice(*port_, c.address);
    EXPECT_EQ(probe.outcome, c.probe);
    if (probe.outcome == ProbeResult::Outcome::NoAnswer) {
        EXPECT_EQ(probe.text, "Error");
    }
    settle();
    if (c.calibrationRequests > 0) {
        EXPECT_EQ(Calibrate(CalibrationKind::Zero, device, [](CalibrationKind) { return true; }),
                  c.calibrationRequests);
        settle();
    }
    EXPECT_TRUE(sim_->waitForLogLine(std::string("FAULT ") + c.name, 0ms));

    DeviceContext good = context(kGood);
    const MeasurementResult after = ReadMeasurement(good);
    ASSERT_EQ(after.outcome, MeasurementResult::Outcome::Values);
    EXPECT_EQ(after.pressure, 101.325f);
}

using O = MeasurementResult::Outcome;
using P = ProbeResult::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyReplies,
    testing::Values(
        // The master's read takes the noise and the reply as one damaged frame.
        FaultCase{"noise", 21, O::BadCrc, 0, 0xFFFF, -2, P::Damaged, 5, 0ms},
        // Intact frames, but not the answer to the request: silence of the
        // device asked, not damage.
        FaultCase{"other-address", 22, O::NoAnswer, 0, 0xFFFF, -1, P::NoAnswer, 5, 0ms},
        FaultCase{"other-function", 23, O::NoAnswer, 0, 0xFFFF, -1, P::NoAnswer, 5, 0ms},
        // The interval time-out ends the read after the first half; a
        // calibration's next attempt may take the late half as its echo.
        FaultCase{"split", 24, O::BadCrc, 0, 0xFFFF, -2, P::Damaged, 0, 350ms},
        FaultCase{"half", 25, O::BadCrc, 0, 0xFFFF, -2, P::Damaged, 5, 0ms}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::erase(name, '-');
        return name;
    });

// A random mix of every fault: many reads, and never a value the device did
// not send.
TEST(RandomFaults, NeverGiveAWrongValue) {
    SimProcess sim({"addr=1,behaviour=fixed,temperature=25,pressure=101.325"},
                   SimProcess::Options{.extraArgs = {"--faults", "0.5", "--seed", "7"}});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    DeviceContext device;
    device.port = port;
    device.address = 1;
    int values = 0;
    int failures = 0;
    for (int k = 0; k < 24; ++k) {
        const MeasurementResult result = ReadMeasurement(device);
        if (result.outcome == MeasurementResult::Outcome::Values) {
            ++values;
            EXPECT_EQ(result.temperature, 25.0f);
            EXPECT_EQ(result.pressure, 101.325f);
        } else {
            ++failures;
        }
    }
    EXPECT_GT(values, 0);
    EXPECT_GT(failures, 0);
    int faults = 0;
    for (const std::string& line : sim.logLines()) {
        faults += line.starts_with("FAULT ");
    }
    EXPECT_GT(faults, 0);
}

}  // namespace
