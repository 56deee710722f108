/*
 * Checks the simulated device without a line or a process: a test parses a setup string, hands raw
 * request bytes to the device with a time in seconds, and compares the bytes that come back. The
 * reply table pins down whole frames, CRC included, while the later tests cover the faulty
 * behaviours, the moving measurement and the settings that wait for a restart. Time is passed in
 * by the caller, so minutes of drift run without waiting. What the device logs goes to a temporary
 * file, which a test can read back as text.
 */
#include "sim/SimDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "link/ModbusFrame.h"

namespace {

// Takes two hex digits and one separator per byte, hence the step of 3: "01 04" gives bytes at
// offsets 0 and 3. The last byte needs no separator, empty text gives no bytes, and a pair that
// does not begin with a hex digit makes std::stoul throw.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < text.size(); k += 3) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(k, 2), nullptr, 16)));
    }
    return bytes;
}

// For frames whose CRC is not itself under test; the cases that spell out all their bytes with
// hex() check the CRC against fixed values instead.
std::vector<uint8_t> withCrc(const std::string& text) {
    std::vector<uint8_t> frame = hex(text);
    appendCrc(frame);
    return frame;
}

// A log in a temporary file, read back by the test.
class LogFile {
  public:
    LogFile() : file_(std::tmpfile()), log_(fileno(file_)) {}
    ~LogFile() { std::fclose(file_); }
    const SimLog& log() const { return log_; }
    std::string text() const {
        // Rewinding also clears the end-of-file mark, so the text can be read more than once.
        // Reading on to the end leaves the shared file position there, and later log lines follow
        // the earlier ones.
        std::rewind(file_);
        std::string out;
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            out += static_cast<char>(c);
        }
        return out;
    }

  private:
    // Must stay declared before log_: members are initialised in declaration order, and log_ is
    // built from this file's descriptor.
    FILE* file_;
    SimLog log_;
};

struct ReplyCase {
    const char* name;
    const char* setup;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages in
// place of a dump of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(DeviceReply, IsExactlyTheseBytes) {
    LogFile log;
    SimDevice device(parseDeviceSetup(GetParam().setup));
    // The time is arbitrary: the expected bytes are constants, so no reply in the table may depend
    // on it.
    const auto reply = device.answer(GetParam().request, 12.5, log.log());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(toHex(*reply), toHex(GetParam().reply));
}

const char* const kFixed =
    "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
    "behaviour=fixed,temperature=25,pressure=101.325";

// Floats travel low word first, each word high byte first: 25.0 is 0x41C80000 and goes out as 00
// 00 41 C8. Integers fill one register, so model 1008 is 03 F0. A refusal sets the top bit of the
// function code and adds one exception byte: function 0x10 with address 0xF8, which is 248 and
// above the Modbus limit of 247, gives 90 03. The truncated reply keeps three bytes and so has no
// CRC.
const ReplyCase kReplies[] = {
    {"Measurement", kFixed, hex("01 04 00 50 00 04 F1 D8"),
     hex("01 04 08 00 00 41 C8 A6 66 42 CA B8 AC")},
    {"PressureAlone", kFixed, withCrc("01 04 00 52 00 02"), withCrc("01 04 04 A6 66 42 CA")},
    {"Model", kFixed, withCrc("01 03 01 FA 00 01"), withCrc("01 03 02 03 F0")},
    {"Serial", kFixed, withCrc("01 03 01 F8 00 01"), withCrc("01 03 02 10 E1")},
    {"Lower", kFixed, withCrc("01 03 01 E2 00 01"), withCrc("01 03 02 00 00")},
    {"Upper", kFixed, withCrc("01 03 01 E4 00 01"), withCrc("01 03 02 06 40")},
    {"ZeroCalibrationEchoes", kFixed, hex("01 05 00 30 FF 00 8C 35"),
     hex("01 05 00 30 FF 00 8C 35")},
    {"RangeCalibrationEchoes", kFixed, withCrc("01 05 00 44 FF 00"), withCrc("01 05 00 44 FF 00")},
    {"FactoryCalibrationEchoes", kFixed, withCrc("01 05 00 52 FF 00"),
     withCrc("01 05 00 52 FF 00")},
    {"WriteAddress", kFixed, hex("01 10 00 FF 00 01 02 00 05 72 5C"), withCrc("01 10 00 FF 00 01")},
    {"WriteBaudCode", kFixed, withCrc("01 10 00 F0 00 01 02 00 04"), withCrc("01 10 00 F0 00 01")},
    {"ReportServerId", kFixed, hex("01 11 C0 2C"), withCrc("01 11 09 56 6F 72 6E 2D 31 30 30 38")},
    {"UnknownHoldingRegister", kFixed, withCrc("01 03 01 E3 00 01"), withCrc("01 83 02")},
    {"RangeRunsPastTheMap", kFixed, withCrc("01 04 00 52 00 04"), withCrc("01 84 02")},
    {"UnknownCoil", kFixed, withCrc("01 05 00 31 FF 00"), withCrc("01 85 02")},
    {"BadCoilValue", kFixed, withCrc("01 05 00 30 12 34"), withCrc("01 85 03")},
    {"AddressOutOfRange", kFixed, withCrc("01 10 00 FF 00 01 02 00 F8"), withCrc("01 90 03")},
    {"UnknownFunction", kFixed, withCrc("01 2B 0E 01 00"), withCrc("01 AB 01")},
    {"EchoBadIsWellFormedButNoEcho", "addr=1,behaviour=echo-bad", hex("01 05 00 30 FF 00 8C 35"),
     withCrc("01 05 00 30 00 00")},
    {"ExceptionBehaviour", "addr=1,behaviour=exception", hex("01 04 00 50 00 04 F1 D8"),
     withCrc("01 84 04")},
    {"TruncatedReply", "addr=1,truncate=3", hex("01 11 C0 2C"), hex("01 11 09")},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceReply, testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// The requests cover a measurement, an identification, a coil write and a register read, so the
// damage cannot be tied to one kind of reply.
TEST(SimDevice, BadCrcDamagesEveryReply) {
    LogFile log;
    SimDevice device(parseDeviceSetup("addr=1,behaviour=badcrc"));
    for (const auto& request : {hex("01 04 00 50 00 04 F1 D8"), hex("01 11 C0 2C"),
                                hex("01 05 00 30 FF 00 8C 35"), withCrc("01 03 01 FA 00 01")}) {
        const auto reply = device.answer(request, 0, log.log());
        ASSERT_TRUE(reply.has_value());
        // Five bytes is the shortest complete reply, an exception. With the length assured, the
        // failed test below cannot be put down to a cut frame.
        EXPECT_GE(reply->size(), 5u);
        EXPECT_FALSE(PassesReplyTest(*reply)) << toHex(*reply);
    }
}

TEST(SimDevice, SilentDeviceNeverAnswers) {
    LogFile log;
    SimDevice device(parseDeviceSetup("addr=1,behaviour=silent"));
    EXPECT_FALSE(device.answer(hex("01 04 00 50 00 04 F1 D8"), 0, log.log()).has_value());
    EXPECT_FALSE(device.answer(hex("01 11 C0 2C"), 0, log.log()).has_value());
}

TEST(SimDevice, NormalValuesDriftInsideTheSpan) {
    SimDevice device(parseDeviceSetup("addr=1,lower=100,upper=250"));
    float lowest = 1e9f;
    float highest = -1e9f;
    SimDevice::Measurement previous = device.measurement(0);
    // Half-second steps up to ten minutes. With a span of 150, neighbouring readings must differ
    // by less than 7.5, and the whole run must cover more than 45.
    for (double t = 0.5; t < 600; t += 0.5) {
        const SimDevice::Measurement m = device.measurement(t);
        EXPECT_GE(m.pressure, 100.0f);
        EXPECT_LE(m.pressure, 250.0f);
        EXPECT_GE(m.temperature, 20.0f);
        EXPECT_LE(m.temperature, 25.0f);
        // Smooth: half a second moves the pressure by a few percent of the span at most.
        EXPECT_LT(std::abs(m.pressure - previous.pressure), 0.05f * 150);
        lowest = std::min(lowest, m.pressure);
        highest = std::max(highest, m.pressure);
        previous = m;
    }
    EXPECT_GT(highest - lowest, 0.3f * 150);  // it does move
}

// A calibrator's pressure replaces the drift, with noise bounded by a tiny
// share of the span, whatever the behaviour; taken away, the drift is back.
TEST(SimDevice, AppliedPressureIsReadWithinItsNoise) {
    for (const char* setup :
         {"addr=3,lower=0,upper=1600", "addr=4,lower=100,upper=300,behaviour=fixed,pressure=7"}) {
        SimDevice device(parseDeviceSetup(setup));
        // Widened to double before subtracting, so the span is not computed in the type of the
        // limits.
        const double span = device.setup().upper - static_cast<double>(device.setup().lower);
        const float own = device.measurement(10).pressure;
        // 42.5 lies below the second setup's lower limit of 100, so an applied pressure must not
        // be clamped to the span.
        device.applyPressure(42.5f);
        double lowest = 1e9, highest = -1e9;
        for (double t = 0; t < 30; t += 0.25) {
            const SimDevice::Measurement m = device.measurement(t);
            EXPECT_NEAR(m.pressure, 42.5, SimDevice::kAppliedNoise * span + 1e-3) << setup;
            EXPECT_GE(m.temperature, 20.0f);
            EXPECT_LE(m.temperature, 25.0f);
            lowest = std::min<double>(lowest, m.pressure);
            highest = std::max<double>(highest, m.pressure);
        }
        EXPECT_GT(highest - lowest, 0.0) << setup;  // noise, not a constant
        device.applyPressure(std::nullopt);
        // Exact equality holds only if the device's own pressure follows from the time alone,
        // untouched by the readings taken in between.
        EXPECT_EQ(device.measurement(10).pressure, own) << setup;
    }
}

TEST(SimDevice, ImmediateReaddressAnswersAtTheNewAddressAtOnce) {
    LogFile log;
    SimDevice device(parseDeviceSetup("addr=1,readdress=immediate"));
    // Writes 5 to register 0x00FF, the device's address.
    ASSERT_TRUE(device.answer(hex("01 10 00 FF 00 01 02 00 05 72 5C"), 0, log.log()));
    EXPECT_EQ(device.address(), 5);
    EXPECT_NE(log.text().find("ADDRESS 1 -> 5\n"), std::string::npos) << log.text();
}

TEST(SimDevice, RestartReaddressWaitsForTheRestart) {
    LogFile log;
    SimDevice device(parseDeviceSetup("addr=1"));
    ASSERT_TRUE(device.answer(hex("01 10 00 FF 00 01 02 00 05 72 5C"), 0, log.log()));
    ASSERT_TRUE(device.answer(withCrc("01 10 00 F0 00 01 02 00 04"), 0, log.log()));
    // Both writes were acknowledged, yet the old address and the default baud code 3 stay in
    // force; only the pending value shows the new code.
    EXPECT_EQ(device.address(), 1);
    EXPECT_EQ(device.baudCode(), 3);
    EXPECT_EQ(device.pendingBaudCode(), 4);
    device.restart(log.log());
    EXPECT_EQ(device.address(), 5);
    EXPECT_EQ(device.baudCode(), 4);
    // The order matters: the address changes before the baud code, so the last line already names
    // the device as 5 while the pending one still said 1.
    EXPECT_EQ(log.text(),
              "ADDRESS 1 -> 5 (pending)\nBAUD 1 code 4 (pending)\nADDRESS 1 -> 5\nBAUD 5 code 4\n");
}

}  // namespace
