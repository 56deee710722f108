/*
 * Checks how text settings turn into values: parseDeviceSetup() reads one device's comma-separated
 * key=value items, and parseSimOptions() reads a whole argument list, whose --device values have
 * that same form. Accepted input is compared field by field. Refused input must throw UsageError
 * with a one-line reason. The last test covers LineFormat, which turns baud rate and character
 * layout into bit counts and times. No test shares state with another, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/DeviceSetup.h"
#include "sim/SimOptions.h"
#include "sim/UsageError.h"

namespace {

TEST(DeviceSetup, ParsesTheDemoLine) {
    const DeviceSetup setup = parseDeviceSetup(
        "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
        "behaviour=normal");
    EXPECT_EQ(setup.address, 1);
    EXPECT_EQ(setup.model, 1008);
    EXPECT_EQ(setup.serial, 4321);
    EXPECT_EQ(setup.lower, 0);
    EXPECT_EQ(setup.upper, 1600);
    EXPECT_EQ(setup.id, "Vorn-1008");
    EXPECT_EQ(setup.behaviour, Behaviour::Normal);
    // The line names no readdress, so this is the default a setup starts with.
    EXPECT_EQ(setup.readdress, Readdress::Restart);
}

TEST(DeviceSetup, ParsesEveryBehaviourSetting) {
    const DeviceSetup fixed =
        parseDeviceSetup("addr=247,behaviour=fixed,temperature=-1.5,pressure=101.325");
    EXPECT_EQ(fixed.address, 247);
    EXPECT_EQ(fixed.behaviour, Behaviour::Fixed);
    EXPECT_FLOAT_EQ(fixed.temperature, -1.5f);
    EXPECT_FLOAT_EQ(fixed.pressure, 101.325f);
    EXPECT_EQ(fixed.id, "Vorn-1008");  // from the default model

    const DeviceSetup delayed =
        parseDeviceSetup("behaviour=delay,delay=150,addr=3,readdress=immediate");
    EXPECT_EQ(delayed.behaviour, Behaviour::Delay);
    EXPECT_EQ(delayed.delayMs, 150u);
    EXPECT_EQ(delayed.readdress, Readdress::Immediate);

    EXPECT_EQ(parseDeviceSetup("addr=4,behaviour=echo-bad").behaviour, Behaviour::EchoBad);
    EXPECT_EQ(parseDeviceSetup("addr=4,behaviour=badcrc").behaviour, Behaviour::BadCrc);
    EXPECT_EQ(parseDeviceSetup("addr=4,behaviour=silent").behaviour, Behaviour::Silent);
    EXPECT_EQ(parseDeviceSetup("addr=4,behaviour=exception").behaviour, Behaviour::Exception);
    EXPECT_EQ(parseDeviceSetup("addr=4,truncate=3").truncate, 3u);
}

struct BadSpec {
    const char* setup;
    const char* message;  // a part of the one line shown
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadSpec.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadSpec& c, std::ostream* os) {
    *os << c.setup;
}

class DeviceSetupRefuses : public testing::TestWithParam<BadSpec> {};

// The thrown text must hold the expected reason and the whole setup as given, which tells several
// --device options apart. An exception of another type is not caught here and fails the test
// through GoogleTest.
TEST_P(DeviceSetupRefuses, WithOneClearLine) {
    try {
        parseDeviceSetup(GetParam().setup);
        FAIL() << "accepted " << GetParam().setup;
    } catch (const UsageError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().setup), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

// Each setup holds one mistake, so the reason expected is unambiguous. Ranges are tried just
// outside their ends: 0 and 248 around 1..247, and 65536, one more than 16 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSetupRefuses,
    testing::Values(BadSpec{"addr=1,colour=red", "unknown key 'colour'"},
                    BadSpec{"addr=1,behaviour=loud", "unknown behaviour 'loud'"},
                    BadSpec{"addr=0", "addr=0 is not a whole number in 1..247"},
                    BadSpec{"addr=248", "addr=248"}, BadSpec{"addr=x1", "addr=x1"},
                    BadSpec{"model=1008", "addr is missing"},
                    BadSpec{"addr=1,model=65536", "model=65536"},
                    BadSpec{"addr=1,upper=-1", "upper=-1"}, BadSpec{"addr=1,addr=2", "given twice"},
                    BadSpec{"addr=1,,model=3", "empty item"},
                    BadSpec{"addr=1,silent", "'silent' is not key=value"},
                    BadSpec{"addr=1,temperature=20", "need behaviour=fixed"},
                    BadSpec{"addr=1,behaviour=fixed,pressure=high",
                            "pressure=high is not a number"},
                    BadSpec{"addr=1,behaviour=delay", "behaviour=delay needs delay=MS"},
                    BadSpec{"addr=1,readdress=later", "unknown readdress 'later'"}));

// The list's iterators point to const char*, and such a pointer does not convert to std::string,
// so the braces choose the vector's range constructor rather than a list of two strings. args({})
// gives an empty vector.
std::vector<std::string> args(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

TEST(SimOptions, ReadsTheLineSettings) {
    // --stop=2 is joined by an equals sign while --baud takes the next argument: both forms must
    // work. --pace takes no value, so the --log after it has to be read as an option of its own.
    const SimOptions o = parseSimOptions(
        args({"--link", "/tmp/x", "--baud", "38400", "--parity", "even", "--stop=2", "--bits", "7",
              "--pace", "--log", "/tmp/log", "--device", "addr=1", "--device", "addr=2"}));
    EXPECT_EQ(o.linkPath, "/tmp/x");
    EXPECT_EQ(o.line.baud, 38400u);
    EXPECT_EQ(o.line.parity, Parity::Even);
    EXPECT_EQ(o.line.stopBits, 2u);
    EXPECT_EQ(o.line.dataBits, 7u);
    EXPECT_TRUE(o.pace);
    EXPECT_FALSE(o.echo);
    EXPECT_TRUE(parseSimOptions(args({"--echo", "--device", "addr=1"})).echo);
    EXPECT_EQ(o.logPath, "/tmp/log");
    // ASSERT rather than EXPECT: devices[1] would be read past the end if fewer had been stored.
    // Devices keep the order of the command line.
    ASSERT_EQ(o.devices.size(), 2u);
    EXPECT_EQ(o.devices[1].address, 2);
}

TEST(SimOptions, ServesTheLineAtATcpAddress) {
    // Without --serve the member stays empty; the ASSERT_TRUE checks below guard each use of -> on
    // it.
    EXPECT_FALSE(parseSimOptions(args({"--device", "addr=1"})).serve);
    const SimOptions given =
        parseSimOptions(args({"--serve", "socket://127.0.0.1:4001", "--device", "addr=1"}));
    ASSERT_TRUE(given.serve);
    EXPECT_EQ(given.serve->host, "127.0.0.1");
    EXPECT_EQ(given.serve->port, 4001);
    const SimOptions any =
        parseSimOptions(args({"--serve", "socket://[::1]:0", "--device", "addr=1"}));
    ASSERT_TRUE(any.serve);
    EXPECT_EQ(any.serve->host, "::1");
    EXPECT_EQ(any.serve->port, 0);  // a free one
    for (const auto& [text, kind] : {std::pair{"socket://h:1", LineKind::Socket},
                                     std::pair{"rfc2217://h:1", LineKind::Rfc2217},
                                     std::pair{"modbus-tcp://h:1", LineKind::ModbusTcp}}) {
        const SimOptions served = parseSimOptions(args({"--serve", text, "--device", "addr=1"}));
        ASSERT_TRUE(served.serve) << text;
        EXPECT_EQ(served.serve->kind, kind) << text;
    }
}

TEST(SimOptions, RefusesWhatItCannotUseWithOneLine) {
    // Here the whole text is compared, not a part as in BadSpec, so new wording in the parser
    // needs a change here too. Apart from the empty list, the cases name a valid device, so that
    // the missing-device error cannot take the place of the one wanted.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {args({"--device", "addr=1", "--colour"}), "unknown option '--colour' (see --help)"},
        {args({"--device", "addr=1", "--colour=red"}),
         "unknown option '--colour=red' (see --help)"},
        {args({}), "no --device given (see --help)"},
        {args({"--device", "addr=1", "--baud"}), "--baud needs a value"},
        {args({"--device", "addr=1", "--baud", "fast"}),
         "--baud fast: expected a whole number in 50..4000000"},
        {args({"--device", "addr=1", "--parity", "maybe"}),
         "--parity maybe: expected none, odd, even, mark or space"},
        {args({"--device", "addr=1", "--stop", "3"}), "--stop 3: expected a whole number in 1..2"},
        {args({"--device", "addr=1", "--faults", "2"}),
         "--faults 2: expected a share in 0..1, such as 0.1"},
        {args({"--device", "addr=1", "--device", "addr=1,model=5"}), "two devices have address 1"},
        {args({"--device", "addr=1", "--pace=yes"}), "--pace takes no value"},
        {args({"--device", "addr=1", "--echo=on"}), "--echo takes no value"},
        {args({"--device", "addr=1", "--serve", "127.0.0.1:4001"}),
         "--serve 127.0.0.1:4001: expected socket://HOST:PORT, rfc2217://HOST:PORT or "
         "modbus-tcp://HOST:PORT"},
        {args({"--device", "addr=1", "--serve", "socket://:4001"}),
         "--serve socket://:4001: expected socket://HOST:PORT, rfc2217://HOST:PORT or "
         "modbus-tcp://HOST:PORT"},
        {args({"--device", "addr=1", "--serve", "telnet://127.0.0.1:4001"}),
         "--serve telnet://127.0.0.1:4001: expected socket://HOST:PORT, rfc2217://HOST:PORT or "
         "modbus-tcp://HOST:PORT"},
        {args({"--device", "addr=1", "--serve", "socket://h:1", "--link", "/tmp/x"}),
         "--link and --serve exclude each other: a served line has no path"},
        // The first mistake on the line is the one told.
        {args({"--baud", "1", "--stop", "3", "--device", "addr=1"}),
         "--baud 1: expected a whole number in 50..4000000"},
    };
    for (const auto& [bad, error] : cases) {
        try {
            parseSimOptions(bad);
            // ADD_FAILURE does not return as FAIL would, so the remaining cases in the loop still
            // run.
            ADD_FAILURE() << "accepted: " << error;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
    }
}

TEST(LineFormat, CountsEveryBitOfACharacter) {
    using namespace std::chrono_literals;
    // A fresh LineFormat is 9600 baud, 8 data bits, no parity and 1 stop bit. With the start bit
    // that is 1 + 8 + 0 + 1 = 10 bits, and 21 characters take 210 / 9600 s = 21.875 ms.
    LineFormat line;
    EXPECT_EQ(line.bitsPerCharacter(), 10u);  // 8N1
    EXPECT_EQ(line.wireTime(21), 21875us);    // a measurement at 9600 bit/s
    line.parity = Parity::Even;
    EXPECT_EQ(line.bitsPerCharacter(), 11u);
    line.stopBits = 2;
    EXPECT_EQ(line.bitsPerCharacter(), 12u);
    line.dataBits = 7;
    line.parity = Parity::None;
    line.stopBits = 1;
    EXPECT_EQ(line.bitsPerCharacter(), 9u);
    line.baud = 38400;
    line.dataBits = 8;
    // 210 bits / 38400 = 5.46875 ms, which needs nanoseconds to compare exactly. A gap of 35 bits
    // would be only 0.91 ms, so the lower limit applies next.
    EXPECT_EQ(line.wireTime(21), 5468750ns);
    // 3.5 characters, but at least 1.75 ms at high rates.
    EXPECT_EQ(line.frameGap(), 1750us);
    line.baud = 9600;
    // 35 bits / 9600 = 3.6458333 ms, above the limit, and cut to whole nanoseconds.
    EXPECT_EQ(line.frameGap(), 3645833ns);
}

}  // namespace
