// Every transaction against vorn-sim over its pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "link/ModbusFrame.h"
#include "link/Transactions.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The line of every test here; one device per behaviour.
constexpr uint8_t kGood = 1;            // fixed 25.0 degrees and 101.325 kPa
constexpr uint8_t kSilent = 2;          // never answers
constexpr uint8_t kBadCrc = 3;          // every reply with a damaged CRC
constexpr uint8_t kException = 4;       // every request answered by exception 4
constexpr uint8_t kEchoBad = 5;         // coil writes answered by something not the echo
constexpr uint8_t kThreeBytes = 6;      // every reply cut to 3 bytes
constexpr uint8_t kTwoBytes = 7;        // every reply cut to 2 bytes
constexpr uint8_t kMinusOne = 8;        // fixed -1.0 degrees
// No device is listed at address 10, so a reply bearing that address can only come from this one.
constexpr uint8_t kOtherAddress = 9;    // replies as device 10
constexpr uint8_t kOtherFunction = 11;  // replies with function 3 to 4
constexpr uint8_t kNamed = 12;          // identifies as ABCD
constexpr uint8_t kAbsent = 99;         // no device

// Tests of a suite share one simulator and one port, so they also share its log. A test must look
// at the last request, or count from a figure taken beforehand, and not expect an empty log. Each
// suite derived from this class runs the set-up again and so gets a simulator of its own.
class DeviceTransactions : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
            "behaviour=fixed,temperature=25.0,pressure=101.325",
            "addr=2,behaviour=silent",
            "addr=3,model=1008,behaviour=badcrc",
            "addr=4,behaviour=exception",
            "addr=5,behaviour=echo-bad",
            "addr=6,truncate=3",
            "addr=7,truncate=2",
            "addr=8,behaviour=fixed,temperature=-1,pressure=0",
            "addr=9,fault=other-address",
            "addr=11,fault=other-function",
            "addr=12,model=2018,id=ABCD",
        });
        // The simulator has to be running first, because the path to open comes from it.
        port_ = OpenSerialPort(9600, sim_->port(), 8, 0, 0);
    }
    // The reverse order of the set-up: the port lets go of the line before the simulator behind it
    // goes. The next suite fills the same static members again.
    static void TearDownTestSuite() {
        port_.reset();
        sim_.reset();
    }

    // Only the address differs between contexts. They all talk through the suite's one port, so
    // the transactions of a test follow one another on the same line.
    static DeviceContext context(uint8_t address) {
        DeviceContext c;
        c.port = port_;
        c.address = address;
        return c;
    }

    static std::unique_ptr<SimProcess> sim_;
    static SerialPortPtr port_;
};

std::unique_ptr<SimProcess> DeviceTransactions::sim_;
SerialPortPtr DeviceTransactions::port_;

// How long `f` takes.
template <typename F>
Clock::duration timed(F&& f) {
    // Whatever `f` returns is dropped, so callers carry the result out through a captured variable
    // or check it inside the lambda. The steady clock keeps a change of the system time out of the
    // measurement.
    const auto start = Clock::now();
    f();
    return Clock::now() - start;
}

TEST_F(DeviceTransactions, MeasurementGivesTheDeviceValues) {
    DeviceContext device = context(kGood);
    const MeasurementResult result = ReadMeasurement(device);
    ASSERT_EQ(result.outcome, MeasurementResult::Outcome::Values);
    EXPECT_EQ(result.temperature, 25.0f);
    EXPECT_EQ(result.pressure, 101.325f);
    // Each float travels with its low word first: 25.0 is 0x41C80000 and goes out as 00 00 41 C8,
    // 101.325 is 0x42CAA666 and goes out as A6 66 42 CA. The reply has been read by now, so its
    // line is looked for without waiting.
    EXPECT_TRUE(sim_->waitForLogLine("TX 01 04 08 00 00 41 C8 A6 66 42 CA B8 AC", 0ms));
    // Function 4 from register 0x0050, four registers, then the CRC. Four registers are 8 data
    // bytes, which with address, function, byte count and two CRC bytes make the 13-byte reply.
    EXPECT_EQ(sim_->requests().back(), (std::vector<uint8_t>{1, 4, 0, 0x50, 0, 4, 0xF1, 0xD8}));
}

// Failure is told by the outcome and not by a special temperature, so -1.0 must come through as a
// value like any other.
TEST_F(DeviceTransactions, MinusOneDegreeIsAnOrdinaryValue) {
    DeviceContext device = context(kMinusOne);
    const MeasurementResult result = ReadMeasurement(device);
    ASSERT_EQ(result.outcome, MeasurementResult::Outcome::Values);
    EXPECT_EQ(result.temperature, -1.0f);
    EXPECT_EQ(result.pressure, 0.0f);
}

TEST_F(DeviceTransactions, SilentDeviceGivesNoAnswerAfterItsTimeOut) {
    DeviceContext device = context(kSilent);
    MeasurementResult result;
    const auto took = timed([&] { result = ReadMeasurement(device); });
    EXPECT_EQ(result.outcome, MeasurementResult::Outcome::NoAnswer);
    // 30 + 30 x 13 ms for the 13-byte reply.
    EXPECT_GE(took, 400ms);
    // The sum is 30 + 390 = 420 ms. The lower bound sits 20 ms under it, and the upper one leaves
    // ample room for a busy machine.
    EXPECT_LT(took, 1000ms);
}

// One fault as two reads see it: the plain read folds several causes into one outcome, the
// detailed read keeps them apart.
struct MeasurementFailure {
    const char* name;
    uint8_t address;
    MeasurementResult::Outcome outcome;  // ReadMeasurement's
    LineEvent event;                     // ReadMeasurementDetailed's
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const MeasurementFailure& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class MeasurementFailures : public DeviceTransactions,
                            public testing::WithParamInterface<MeasurementFailure> {};

// The device is asked twice, once by each read, so its fault must show on every request. The last
// check folds the detailed reading down and must arrive at the same outcome as the plain read.
TEST_P(MeasurementFailures, GiveTheirOutcome) {
    DeviceContext device = context(GetParam().address);
    EXPECT_EQ(ReadMeasurement(device).outcome, GetParam().outcome);
    const MeasurementReading reading = ReadMeasurementDetailed(device);
    EXPECT_EQ(reading.event, GetParam().event);
    EXPECT_EQ(measurementResultOf(reading).outcome, GetParam().outcome);
}

using L = LineOutcome;

// A foreign reply is one with the wrong address or the wrong function. In the second case the
// address reported is the polled device's own, 11. A reply of three bytes counts here as no
// answer, not as a damaged one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasurementFailures,
    testing::Values(
        MeasurementFailure{
            "DamagedReply", kBadCrc, MeasurementResult::Outcome::BadCrc, {L::DamagedReply}},
        // Folded into no answer by the read with fixed failure values, told
        // with its code by the detailed one.
        MeasurementFailure{"ExceptionReply",
                           kException,
                           MeasurementResult::Outcome::NoAnswer,
                           {.outcome = L::Exception, .exceptionCode = 4}},
        MeasurementFailure{"OtherAddress",
                           kOtherAddress,
                           MeasurementResult::Outcome::NoAnswer,
                           {.outcome = L::ForeignReply, .foreignAddress = 10}},
        MeasurementFailure{"OtherFunction",
                           kOtherFunction,
                           MeasurementResult::Outcome::NoAnswer,
                           {.outcome = L::ForeignReply, .foreignAddress = kOtherFunction}},
        MeasurementFailure{
            "ThreeBytes", kThreeBytes, MeasurementResult::Outcome::NoAnswer, {L::NoAnswer}},
        MeasurementFailure{
            "NoDevice", kAbsent, MeasurementResult::Outcome::NoAnswer, {L::NoAnswer}}),
    [](const auto& info) { return std::string(info.param.name); });

// A port that went away under the read: no answer for the fixed values,
// the port lost for the detailed read.
TEST(LostPort, MeasurementTellsThePortLost) {
    // This test has a simulator of its own, since unplugging the shared one would take the line
    // from the other tests.
    SimProcess sim({"addr=1,behaviour=fixed"});
    DeviceContext device;
    device.port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    device.address = 1;
    // The line must first be seen working; otherwise the loss reported below could have been there
    // from the start.
    ASSERT_EQ(ReadMeasurementDetailed(device).event.outcome, LineOutcome::Answered);
    sim.unplug();
    EXPECT_EQ(ReadMeasurementDetailed(device).event.outcome, LineOutcome::PortLost);
    EXPECT_TRUE(device.port->lost());
    EXPECT_EQ(ReadMeasurement(device).outcome, MeasurementResult::Outcome::NoAnswer);
}

struct IdentityCase {
    const char* name;
    uint8_t address;
    // The four identity reads have the same signature, so a row can name the function it tests.
    uint16_t (*read)(DeviceContext&);
    uint16_t expected;
    // Left empty in the rows that expect a failure value, which skips the comparison of bytes.
    std::vector<uint8_t> request;  // what goes on the wire, for device 1
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentityReads : public DeviceTransactions,
                      public testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityReads, GiveTheRegisterOrTheFailureValue) {
    DeviceContext device = context(GetParam().address);
    EXPECT_EQ(GetParam().read(device), GetParam().expected);
    // This holds for the failing rows too: a silent or faulty device still logs the request it
    // received, which shows that the failure value came after a real exchange.
    ASSERT_TRUE(sim_->waitForRequests(GetParam().address, kReadHoldingRegisters, 1));
    if (!GetParam().request.empty()) {
        EXPECT_EQ(sim_->requests().back(), GetParam().request);
    }
}

// Gives the expected frame for one register of the good device: address, function, register, count
// and CRC, 8 bytes in all. The model row spells its bytes out instead, so one frame is checked
// independently of this builder.
std::vector<uint8_t> readRequest(uint16_t reg) {
    std::vector<uint8_t> frame(8);
    BuildReadHoldingRegisters(frame, kGood, reg, 1);
    return frame;
}

// Each read has a fixed failure value, the same whether the device was silent, sent a damaged or
// short reply, or answered with an exception. Both limits share one. The lower limit of 0 is a
// genuine reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityReads,
    testing::Values(
        IdentityCase{"Model", kGood, ReadModel, 1008, {1, 3, 0x01, 0xFA, 0, 1, 0xA5, 0xC7}},
        IdentityCase{"Serial", kGood, ReadSerialNumber, 4321, readRequest(0x01F8)},
        IdentityCase{"Lower", kGood, ReadLowerLimit, 0, readRequest(0x01E2)},
        IdentityCase{"Upper", kGood, ReadUpperLimit, 1600, readRequest(0x01E4)},
        IdentityCase{"SilentModel", kSilent, ReadModel, kModelFailure, {}},
        IdentityCase{"SilentSerial", kSilent, ReadSerialNumber, kSerialFailure, {}},
        IdentityCase{"SilentLower", kSilent, ReadLowerLimit, kLimitFailure, {}},
        IdentityCase{"SilentUpper", kSilent, ReadUpperLimit, kLimitFailure, {}},
        IdentityCase{"DamagedModel", kBadCrc, ReadModel, kModelFailure, {}},
        IdentityCase{"DamagedUpper", kBadCrc, ReadUpperLimit, kLimitFailure, {}},
        IdentityCase{"ExceptionModel", kException, ReadModel, kModelFailure, {}},
        IdentityCase{"ExceptionLower", kException, ReadLowerLimit, kLimitFailure, {}},
        IdentityCase{"ThreeBytesSerial", kThreeBytes, ReadSerialNumber, kSerialFailure, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTransactions, SilentIdentityReadTakesItsTimeOut) {
    DeviceContext device = context(kSilent);
    // 30 + 30 x 7 ms for the 7-byte reply.
    const auto took = timed([&] { EXPECT_EQ(ReadLowerLimit(device), kLimitFailure); });
    // The sum is 30 + 210 = 240 ms, shorter than for a measurement because the time-out grows with
    // the length of the expected reply.
    EXPECT_GE(took, 220ms);
    EXPECT_LT(took, 800ms);
}

struct CalibrationCase {
    const char* name;
    uint8_t address;
    int attempts;
};

void PrintTo(const CalibrationCase& c, std::ostream* os) {
    *os << c.name;
}

class Calibrations : public DeviceTransactions,
                     public testing::WithParamInterface<CalibrationCase> {};

TEST_P(Calibrations, RepeatUntilTheEchoOrFiveTimes) {
    DeviceContext device = context(GetParam().address);
    // Other cases may already have written coils on this simulator, so only the growth of the
    // count is compared.
    const int before = sim_->requestCount(GetParam().address, kWriteSingleCoil);
    const int sent = Calibrate(CalibrationKind::Zero, device, [](CalibrationKind) { return true; });
    EXPECT_EQ(sent, GetParam().attempts);
    // The wait lets the last request reach the log; the exact comparison after it catches one
    // attempt too many.
    ASSERT_TRUE(
        sim_->waitForRequests(GetParam().address, kWriteSingleCoil, before + GetParam().attempts));
    EXPECT_EQ(sim_->requestCount(GetParam().address, kWriteSingleCoil),
              before + GetParam().attempts);
}

// Only a faithful copy of the request ends the attempts. Silence, a damaged copy, a different
// reply and an exception all lead to the full five.
INSTANTIATE_TEST_SUITE_P(Cases, Calibrations,
                         testing::Values(CalibrationCase{"Echoing", kGood, 1},
                                         CalibrationCase{"Silent", kSilent, 5},
                                         CalibrationCase{"DamagedEcho", kBadCrc, 5},
                                         CalibrationCase{"NotTheEcho", kEchoBad, 5},
                                         CalibrationCase{"ExceptionReply", kException, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CoilCase {
    CalibrationKind kind;
    // Serves for both directions, since the reply to a coil write repeats the request byte for
    // byte.
    const char* request;  // as the simulator logs it
    const char* done;
};

void PrintTo(const CoilCase& c, std::ostream* os) {
    *os << c.done;
}

class CalibrationCoils : public DeviceTransactions, public testing::WithParamInterface<CoilCase> {};

TEST_P(CalibrationCoils, SwitchTheirCoil) {
    DeviceContext device = context(kGood);
    EXPECT_EQ(Calibrate(GetParam().kind, device, [](CalibrationKind) { return true; }), 1);
    // The reply is the last line logged, so the simulator has noted the calibration itself before
    // answering.
    EXPECT_EQ(sim_->logLines().back(), std::string("TX ") + GetParam().request);
    EXPECT_TRUE(sim_->waitForLogLine(std::string("RX ") + GetParam().request, 0ms));
    EXPECT_TRUE(sim_->waitForLogLine(GetParam().done, 0ms));
}

// The third and fourth bytes are the coil, 0x0030, 0x0044 or 0x0052, and FF 00 is the Modbus value
// for switching it on.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CalibrationCoils,
    testing::Values(
        CoilCase{CalibrationKind::Zero, "01 05 00 30 FF 00 8C 35", "CALIBRATE 1 zero"},
        CoilCase{CalibrationKind::Range, "01 05 00 44 FF 00 CC 2F", "CALIBRATE 1 range"},
        CoilCase{CalibrationKind::Factory, "01 05 00 52 FF 00 2D EB", "CALIBRATE 1 factory"}));

TEST_F(DeviceTransactions, CalibrationAnsweredNoSendsNothing) {
    DeviceContext device = context(kGood);
    // Taken before the refusal, so that the model read below must account for the only new
    // request.
    const size_t before = sim_->requests().size();
    EXPECT_EQ(Calibrate(CalibrationKind::Factory, device, [](CalibrationKind) { return false; }),
              0);
    // Anything sent before this read would be logged before it.
    EXPECT_EQ(ReadModel(device), 1008);
    ASSERT_TRUE(sim_->waitForRequests(kGood, kReadHoldingRegisters, 1));
    const auto requests = sim_->requests();
    ASSERT_EQ(requests.size(), before + 1);
    // Byte 1 of a frame is its function code: the one new request is the read, not a coil write.
    EXPECT_EQ(requests.back()[1], kReadHoldingRegisters);
}

struct WriteCase {
    const char* name;
    uint8_t address;
    // 0 when the device confirmed the write, -1 when no usable reply came or it was an exception,
    // -2 when the reply was damaged.
    int result;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterWrites : public DeviceTransactions, public testing::WithParamInterface<WriteCase> {};

TEST_P(RegisterWrites, AddressWriteGivesItsOutcome) {
    DeviceContext device = context(GetParam().address);
    EXPECT_EQ(WriteDeviceAddress(device, 42), GetParam().result);
}

TEST_P(RegisterWrites, BaudWriteGivesItsOutcome) {
    DeviceContext device = context(GetParam().address);
    EXPECT_EQ(WriteBaudCode(device, 4), GetParam().result);
}

// Both tests above run with every row, so the address write and the baud write must report
// failures alike.
INSTANTIATE_TEST_SUITE_P(Cases, RegisterWrites,
                         testing::Values(WriteCase{"Accepted", kGood, 0},
                                         WriteCase{"Silent", kSilent, -1},
                                         WriteCase{"ThreeBytes", kThreeBytes, -1},
                                         WriteCase{"Damaged", kBadCrc, -2},
                                         WriteCase{"ExceptionReply", kException, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTransactions, WritesPutTheirRegisterOnTheWire) {
    DeviceContext device = context(kGood);
    ASSERT_EQ(WriteDeviceAddress(device, 5), 0);
    // Function 0x10 to register 0x00FF: one register, two data bytes, the value 5, then the CRC,
    // 11 bytes in all.
    EXPECT_EQ(sim_->requests().back(),
              (std::vector<uint8_t>{1, 0x10, 0, 0xFF, 0, 1, 2, 0, 5, 0x72, 0x5C}));
    EXPECT_TRUE(sim_->waitForLogLine("ADDRESS 1 -> 5 (pending)", 0ms));
    // Still sent to address 1: the new address is only pending in the simulator, so the device
    // goes on answering at the old one.
    ASSERT_EQ(WriteBaudCode(device, 2), 0);
    std::vector<uint8_t> expected(11);
    BuildWriteSingleRegister(expected, 1, 0x00F0, 2);
    EXPECT_EQ(sim_->requests().back(), expected);
    EXPECT_TRUE(sim_->waitForLogLine("BAUD 1 code 2 (pending)", 0ms));
}

TEST_F(DeviceTransactions, ProbeGivesTheIdentificationText) {
    const ProbeResult result = ProbeDevice(*port_, kNamed);
    EXPECT_EQ(result.outcome, ProbeResult::Outcome::Identified);
    EXPECT_EQ(result.text, "12 (ABCD)");
    // The identification request carries no data, just the address, function 0x11 and the CRC.
    EXPECT_EQ(sim_->requests().back(), (std::vector<uint8_t>{0x0C, 0x11, 0xC4, 0xBC}));
    EXPECT_EQ(ProbeDevice(*port_, kGood).text, "1 (Vorn-1008)");
}

TEST_F(DeviceTransactions, ProbeOfASilentAddressIsNoAnswerAfterItsTimeOut) {
    ProbeResult result;
    const auto took = timed([&] { result = ProbeDevice(*port_, kSilent); });
    EXPECT_EQ(result.outcome, ProbeResult::Outcome::NoAnswer);
    // No answer has the text "Error", whereas a damaged reply has an empty text, so the text alone
    // does not replace the outcome.
    EXPECT_EQ(result.text, "Error");
    // 30 + 30 x 32 ms for a read of 32 bytes.
    EXPECT_GE(took, 950ms);
    // The sum is 30 + 960 = 990 ms, the longest wait in these tests, because the probe allows for
    // a reply of up to 32 bytes.
    EXPECT_LT(took, 1600ms);
    EXPECT_EQ(ProbeDevice(*port_, kAbsent).text, "Error");
}

struct DamagedProbe {
    const char* name;
    uint8_t address;
};

void PrintTo(const DamagedProbe& c, std::ostream* os) {
    *os << c.name;
}

class DamagedProbes : public DeviceTransactions,
                      public testing::WithParamInterface<DamagedProbe> {};

TEST_P(DamagedProbes, HaveNoText) {
    const ProbeResult result = ProbeDevice(*port_, GetParam().address);
    EXPECT_EQ(result.outcome, ProbeResult::Outcome::Damaged);
    EXPECT_EQ(result.text, "");
}

// Any bytes at all make a probe damaged rather than unanswered, even two or three of them. The
// measurement read differs: it takes the same three-byte reply for no answer.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedProbes,
                         testing::Values(DamagedProbe{"BadCrc", kBadCrc},
                                         DamagedProbe{"ThreeBytes", kThreeBytes},
                                         DamagedProbe{"TwoBytes", kTwoBytes}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
