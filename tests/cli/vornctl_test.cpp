// vornctl run as a program against vorn-sim.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialPort.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

// These addresses must agree with the addr= entries that SetUpTestSuite gives the simulator.
constexpr uint8_t kFixed = 1;  // 25.0 degrees, 101.325 kPa
constexpr uint8_t kSilent = 2;
constexpr uint8_t kBadCrc = 3;
constexpr uint8_t kNamed = 4;       // identifies as ABCD
constexpr uint8_t kTruncating = 5;  // values that rounding would change

// Keeps one simulator for a whole suite instead of one per test. The parameterised fixtures below
// derive from it, and each of those suites starts and stops a simulator of its own through the
// same static pointer. Request counters therefore carry over from test to test within a suite.
class Vornctl : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Address 5 is given no id, so a scan shows the simulator's default name for it. Its two
        // values are chosen so that rounding and truncation print different text.
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
            "behaviour=fixed,temperature=25.0,pressure=101.325",
            "addr=2,behaviour=silent",
            "addr=3,behaviour=badcrc",
            "addr=4,id=ABCD",
            "addr=5,behaviour=fixed,temperature=-0.04,pressure=99.999",
        });
    }
    // Ends the simulator while the test program is still running, rather than leaving it to static
    // destruction at exit.
    static void TearDownTestSuite() { sim_.reset(); }

    // vornctl with `args` and --port of the simulated line.
    static ProgramRun ctl(std::vector<std::string> args, int interruptAfterLines = 0) {
        // The list is a by-value copy, so GetParam().args can be passed in without being changed.
        args.push_back("--port");
        args.push_back(sim_->port());
        return runProgram(VORNCTL_PATH, args, interruptAfterLines);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the simulator has
    // to outlast them.
    static std::unique_ptr<SimProcess> sim_;
};

std::unique_ptr<SimProcess> Vornctl::sim_;

TEST_F(Vornctl, IdentityPrintsTheFourRegisters) {
    const ProgramRun run = ctl({"identity", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "model: 1008\nserial: 4321\nlower: 0\nupper: 1600\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(Vornctl, IdentityOfASilentDeviceFails) {
    const ProgramRun run = ctl({"identity", "2"});
    EXPECT_EQ(run.status, 1);
    // A register without a reply still gets its line, with a dash, so stdout keeps its four-line
    // shape. The failed names are gathered into one message on stderr.
    EXPECT_EQ(run.out, "model: -\nserial: -\nlower: -\nupper: -\n");
    EXPECT_EQ(run.err, "vornctl: device 2: no valid reply for model, serial, lower, upper\n");
}

TEST_F(Vornctl, ReadPrintsOneMeasurement) {
    const ProgramRun run = ctl({"read", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pressure: 101.32 kPa\ntemperature: 25.0 °C\n");
}

TEST_F(Vornctl, ReadTruncatesAsTheWindowDoes) {
    const ProgramRun run = ctl({"read", "5"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Digits are cut off, not rounded: 99.999 gives 99.99 where rounding would give 100.00, and
    // -0.04 becomes 0.0 without a minus sign.
    EXPECT_EQ(run.out, "pressure: 99.99 kPa\ntemperature: 0.0 °C\n");
}

// One way for a read to fail. The name becomes the end of the test's name, and state is the full
// text expected after "vornctl: device N: ".
struct FailedRead {
    const char* name;
    uint8_t address;
    const char* state;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const FailedRead& c, std::ostream* os) {
    *os << c.name;
}

class VornctlFailedRead : public Vornctl, public testing::WithParamInterface<FailedRead> {};

TEST_P(VornctlFailedRead, ExitsWithOneAndTheLinkState) {
    // std::to_string takes the uint8_t as an int, so address 2 becomes the text "2" and not a
    // control character.
    const ProgramRun run = ctl({"read", std::to_string(GetParam().address)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vornctl: device " + std::to_string(GetParam().address) + ": " +
                           GetParam().state + "\n");
}

// Address 77 has no entry in the simulator and must look the same as a device that stays silent.
// The lambda's names must be unique and made of letters, digits or underscores, or GoogleTest
// rejects them.
INSTANTIATE_TEST_SUITE_P(Cases, VornctlFailedRead,
                         testing::Values(FailedRead{"Silent", kSilent, "Нет ответа"},
                                         FailedRead{"Damaged", kBadCrc, "Ошибка CRC"},
                                         FailedRead{"NoDevice", 77, "Нет ответа"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vornctl, ScanPrintsEachDeviceFound) {
    // Address 1 lies outside 3..6, so its count of 0x11 requests must not move. A difference is
    // taken because the simulator is shared with the other tests of the suite.
    const int before = sim_->requestCount(kFixed, 0x11);
    const ProgramRun run = ctl({"scan", "3", "6"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Address 4 shows its configured id, and address 5 the default one.
    EXPECT_EQ(run.out, "4 (ABCD)\n5 (Vorn-1008)\n");
    EXPECT_NE(run.err.find("vornctl: address 3: damaged reply\n"), std::string::npos) << run.err;
    for (int address = 3; address <= 6; ++address) {
        // Exactly one request each, so neither the damaged reply from 3 nor the silence at 6 leads
        // to a retry. This is an absolute count: it holds as long as no other test in this suite
        // scans these addresses. One that did would call for a before-and-after difference here as
        // well.
        EXPECT_EQ(sim_->requestCount(address, 0x11), 1) << address;
    }
    EXPECT_EQ(sim_->requestCount(kFixed, 0x11), before);
}

TEST_F(Vornctl, ScanWithoutADeviceFails) {
    // FIRST equal to LAST is a valid range of one address. Finding nobody gives status 1, apart
    // from the 2 used for bad input.
    const ProgramRun run = ctl({"scan", "2", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
}

// The timestamp differs from run to run, so it is checked for shape only. The group captures what
// follows the first comma, from the address to the state.
const std::regex kSampleLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,(.*))");

// The part of each CSV line after the time.
std::vector<std::string> samples(const std::string& out) {
    std::vector<std::string> lines;
    // If there is no newline at all, npos + 1 wraps to 0 and the loop below ends at once with an
    // empty result.
    size_t start = out.find('\n') + 1;  // after the header
    // Only lines closed by a newline are taken, so an unfinished last line is dropped. The step
    // start = end + 1 also runs after the continue below, which keeps a bad line from looping
    // forever.
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        // Kept in a named variable because the match holds iterators into it until match[1] is
        // copied out.
        const std::string line = out.substr(start, end - start);
        std::smatch match;
        if (!std::regex_match(line, match, kSampleLine)) {
            // ADD_FAILURE records the failure and goes on. The fatal FAIL and ASSERT macros return
            // without a value and would not compile in a function that returns a vector.
            ADD_FAILURE() << "not a sample line: " << line;
            continue;
        }
        lines.push_back(match[1]);
    }
    return lines;
}

TEST_F(Vornctl, WatchPrintsOneCsvLineASecond) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = ctl({"watch", "1", "--count", "3"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("time,address,pressure,temperature,state\n")) << run.out;
    EXPECT_EQ(samples(run.out), std::vector<std::string>(3, "1,101.32,25.0,Нет ошибок"));
    // Two one-second gaps lie between the first row and the third. The time to start the program
    // only adds to this, so there is no upper bound to trip on a busy machine.
    EXPECT_GE(took, std::chrono::seconds(2));
}

TEST_F(Vornctl, WatchShowsAFailedSampleAsAGap) {
    const ProgramRun silent = ctl({"watch", "2", "--count", "1"});
    EXPECT_EQ(silent.status, 1);
    // The two measurement fields are empty but their commas stay, so the row still has the five
    // columns of the header. With no good sample in the whole run the status is 1.
    EXPECT_EQ(samples(silent.out), std::vector<std::string>{"2,,,Нет ответа"});
    const ProgramRun damaged = ctl({"watch", "3", "--count", "1"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(samples(damaged.out), std::vector<std::string>{"3,,,Ошибка CRC"});
}

TEST_F(Vornctl, WatchEndsCleanlyWhenInterrupted) {
    // Header and one sample, then SIGINT.
    const ProgramRun run = ctl({"watch", "1"}, 2);
    // An interrupt is a normal way to end an open-ended watch, so it gives 0.
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = samples(run.out);
    // Must be an ASSERT: lines[0] below would be undefined on an empty vector.
    ASSERT_GE(lines.size(), 1u);
    // One more row may be printed between the second line of output and the arrival of the signal.
    EXPECT_LE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1,101.32,25.0,Нет ошибок");
}

TEST_F(Vornctl, PortsListsTheGivenPort) {
    const ProgramRun run = ctl({"ports"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the end is compared, since the machine's own ports may be listed before the given one.
    EXPECT_TRUE(run.out.ends_with(sim_->port() + "\n")) << run.out;
}

TEST(VornctlHelp, PrintsTheUsage) {
    // Help needs neither a command nor a port, and goes to stdout as the requested output.
    const ProgramRun run = runProgram(VORNCTL_PATH, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("usage: vornctl")) << run.out;
    EXPECT_EQ(run.err, "");
}

// One mistake on the command line. The message is only a fragment, so a case can name the part it
// is about and leave out the rest of the line.
struct BadInput {
    const char* name;
    std::vector<std::string> args;  // the simulated line is added with --port
    const char* message;            // a part of the one line on stderr
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

// Derives from Vornctl so that the port given is a working one, and the error can only come from
// the arguments.
class VornctlBadInput : public Vornctl, public testing::WithParamInterface<BadInput> {};

TEST_P(VornctlBadInput, GetsOneLineAndStatusTwo) {
    const ProgramRun run = ctl(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("vornctl: ")) << run.err;
    // Exactly one newline: a second complaint or a usage text after the error would fail here.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// The numeric cases sit just outside the limits: 0 and 248 around 1..247, 0.05 and 3601 around
// 0.1..3600. TwoPorts names one port and gets the second from ctl. NoCommand is an empty list, so
// vornctl receives --port and its value alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornctlBadInput,
    testing::Values(
        BadInput{"AddressZero", {"read", "0"}, "address '0' is not a whole number in 1..247"},
        BadInput{"Address248", {"identity", "248"}, "address '248'"},
        BadInput{"NegativeAddress", {"watch", "-5"}, "address '-5'"},
        BadInput{"WatchNoAddress", {"watch"}, "watch takes one device address or more"},
        BadInput{"WatchBadSecondAddress", {"watch", "1", "300"}, "address '300'"},
        BadInput{"WatchSameAddressTwice", {"watch", "1", "2", "1"}, "address 1 is given twice"},
        BadInput{"AddressNotANumber", {"read", "one"}, "address 'one'"},
        BadInput{"NoAddress", {"read"}, "read takes one operand"},
        BadInput{
            "TwoPorts", {"read", "1", "--port", "/dev/vorn-no-such-port"}, "works on one port"},
        BadInput{"BaudNotInTheList", {"read", "1", "--baud", "57600"}, "--baud 57600: not one of"},
        BadInput{"BaudNotANumber", {"read", "1", "--baud", "fast"}, "--baud 'fast'"},
        BadInput{"DataBits", {"read", "1", "--bits", "9"}, "--bits '9'"},
        BadInput{"Parity", {"read", "1", "--parity", "maybe"}, "--parity 'maybe'"},
        BadInput{"StopBits", {"read", "1", "--stop", "3"}, "--stop '3'"},
        BadInput{"Count", {"watch", "1", "--count", "0"}, "--count '0'"},
        BadInput{"CountOutsideWatch", {"read", "1", "--count", "2"}, "--count is for watch only"},
        BadInput{"IntervalZero",
                 {"watch", "1", "--interval", "0"},
                 "--interval '0' is not a number of seconds in 0.1..3600 (such as 0.5)"},
        BadInput{"IntervalTooShort", {"watch", "1", "--interval", "0.05"}, "--interval '0.05'"},
        BadInput{"IntervalNegative", {"watch", "1", "--interval", "-1"}, "--interval '-1'"},
        BadInput{"IntervalWithComma", {"watch", "1", "--interval", "0,5"}, "--interval '0,5'"},
        BadInput{"IntervalNotANumber", {"watch", "1", "--interval", "soon"}, "--interval 'soon'"},
        BadInput{"IntervalTooLong", {"watch", "1", "--interval", "3601"}, "--interval '3601'"},
        BadInput{"IntervalWithUnit", {"watch", "1", "--interval", "1s"}, "--interval '1s'"},
        BadInput{"IntervalOutsideWatch",
                 {"read", "1", "--interval", "2"},
                 "--interval is for watch only"},
        BadInput{"ScanBackwards", {"scan", "9", "3"}, "FIRST is above LAST"},
        BadInput{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        BadInput{"UnknownOption", {"read", "1", "--colour"}, "unknown option '--colour'"},
        BadInput{"NoCommand", {}, "no command given"}),
    [](const auto& info) { return std::string(info.param.name); });

// Mistakes in the shape of the line itself, with no port added.
TEST(VornctlLine, TellsAMissingOrUnwantedValue) {
    // These go to runProgram directly, because ctl would append --port right after a trailing
    // --baud, which would then no longer be the last word. The cases name no usable port, yet the
    // option error is what gets reported, so these checks come before the complaint about a
    // missing port. Here the full text of stderr is compared.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"read", "1", "--baud"}, "vornctl: --baud needs a value\n"},
        {{"read", "1", "--port"}, "vornctl: --port needs a value\n"},
        {{"read", "1", "--echo=yes"}, "vornctl: --echo takes no value\n"},
        {{"read", "1", "--baud=7"},
         "vornctl: --baud 7: not one of 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, "
         "38400\n"},
        {{"scan", "--fast=no"}, "vornctl: --fast takes no value\n"},
        {{"read", "1", "--trace", "--colour", "x"},
         "vornctl: unknown option '--colour' (see --help)\n"},
    };
    for (const auto& [args, error] : cases) {
        const ProgramRun run = runProgram(VORNCTL_PATH, args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(run.out, "") << args.back();
        EXPECT_EQ(run.err, error);
    }
}

struct PortProblem {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const PortProblem& c, std::ostream* os) {
    *os << c.name;
}

// Takes only the parameter and not the Vornctl fixture: these cases need no simulator, and args is
// the complete command line.
class VornctlPortProblem : public testing::TestWithParam<PortProblem> {};

TEST_P(VornctlPortProblem, GetsOneLineAndStatusTwo) {
    const ProgramRun run = runProgram(VORNCTL_PATH, GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// The three cases fail at different points: no port named, a path that does not exist, and
// /dev/null, which exists but is not a terminal.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornctlPortProblem,
    testing::Values(PortProblem{"NoPort", {"read", "1"}, "no port given"},
                    PortProblem{"NoSuchPort",
                                {"read", "1", "--port", "/dev/vorn-no-such-port"},
                                "vornctl: /dev/vorn-no-such-port: Ошибка открытия порта! "
                                "Такого порта нет"},
                    PortProblem{"NotATerminal",
                                {"identity", "1", "--port", "/dev/null"},
                                "vornctl: /dev/null: Ошибка открытия порта! "
                                "Это не последовательный порт"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(VornctlLostPort, WatchSaysSoAndGoesOnOnceThePortIsBack) {
    SimProcess sim({"addr=1,behaviour=fixed,temperature=25.0,pressure=101.325"}, {.link = true});
    // Two samples answered, then the line goes for about three seconds.
    std::thread line([&] {
        // The limit keeps the thread from waiting forever if vornctl gets no replies. It then goes
        // on to unplug and replug, so the join below returns and the row checks report the
        // failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Counts the replies by the "TX " lines in the simulator's log, which shows from outside
        // how far the watch has come.
        auto replies = [&] {
            const std::vector<std::string> log = sim.logLines();
            return std::count_if(log.begin(), log.end(),
                                 [](const std::string& l) { return l.starts_with("TX "); });
        };
        while (replies() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sim.unplug();
        // At one sample a second, a gap of 2.7 s covers at least two sample times, so the loss has
        // to show in the rows.
        std::this_thread::sleep_for(std::chrono::milliseconds(2700));
        sim.replug();
    });
    // Ten rows span at least nine seconds. With about two before the loss and three during it,
    // several are left for the time after the port is back.
    const ProgramRun run =
        runProgram(VORNCTL_PATH, {"watch", "1", "--count", "10", "--port", sim.port()});
    // Joined before any ASSERT, since an early return would destroy a joinable std::thread and
    // that terminates the whole test program.
    line.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = samples(run.out);
    // A lost port still yields a row for each sample, so the count stays at ten and the status at
    // 0.
    ASSERT_EQ(rows.size(), 10u) << run.out;
    const std::string values = "1,101.32,25.0,Нет ошибок";
    const std::string lost = "1,,,Порт потерян";
    // Values, the loss for as long as it lasts, values again: how many of
    // each depends on how fast a busy machine runs the test, not the order.
    size_t k = 0;
    // One index runs through the three phases. With 2 good rows, 3 lost and 5 good, k stops at 2,
    // then at 5, and the last loop takes it to 10.
    while (k < rows.size() && rows[k] == values) {
        ++k;
    }
    EXPECT_GE(k, 1u) << run.out;
    int lostRows = 0;
    for (; k < rows.size() && rows[k] == lost; ++k) {
        ++lostRows;
    }
    EXPECT_GE(lostRows, 1) << run.out;
    // Without this a port that did not recover would pass, as the last loop would have no rows to
    // check.
    ASSERT_LT(k, rows.size()) << run.out;
    // Any other state here, such as a second loss or a missing reply, fails the comparison.
    for (; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k], values) << run.out;
    }
}

// Several devices on a paced line, polled together by the line's one
// scheduler: a row a second for each, in the order given.
class VornctlWatchMany : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A separate simulator from that of Vornctl, with its own static pointer, as these tests
        // need the line to take time as 9600 baud would.
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string>{"addr=1,behaviour=fixed,temperature=25.0,pressure=101.325",
                                     "addr=2,behaviour=silent",
                                     "addr=5,behaviour=fixed,temperature=-0.04,pressure=99.999"},
            SimProcess::Options{.baud = 9600, .pace = true});
    }
    static void TearDownTestSuite() { sim_.reset(); }

    static ProgramRun ctl(std::vector<std::string> args) {
        args.push_back("--port");
        args.push_back(sim_->port());
        return runProgram(VORNCTL_PATH, args);
    }

    static std::unique_ptr<SimProcess> sim_;
};

std::unique_ptr<SimProcess> VornctlWatchMany::sim_;

TEST_F(VornctlWatchMany, EachDeviceGetsARowEachSecond) {
    // The counter runs on through the suite, so only its growth during this run is checked below.
    const int silentAsked = sim_->requestCount(2, 0x04);
    const ProgramRun run = ctl({"watch", "5", "2", "1", "--count", "6"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("time,address,pressure,temperature,state\n")) << run.out;
    std::vector<std::string> expected;
    for (int k = 0; k < 6; ++k) {
        // Addresses are given as 5, 2, 1 so that sorting them would show. The block repeats six
        // times, making 18 rows, and the silent device does not spoil the zero status.
        expected.insert(expected.end(),
                        {"5,99.99,0.0,Нет ошибок", "2,,,Нет ответа", "1,101.32,25.0,Нет ошибок"});
    }
    EXPECT_EQ(samples(run.out), expected);
    // The silent one backs off after three misses: asked at 0, 1, 2 and 4 s,
    // yet it has its row each second.
    EXPECT_LE(sim_->requestCount(2, 0x04) - silentAsked, 5);
}

TEST_F(VornctlWatchMany, OnlySilentDevicesMeanNoAnswer) {
    const ProgramRun run = ctl({"watch", "2", "77", "--count", "2"});
    EXPECT_EQ(run.status, 1);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(samples(run.out), (std::vector<std::string>{"2,,,Нет ответа", "77,,,Нет ответа",
                                                          "2,,,Нет ответа", "77,,,Нет ответа"}));
}

// The period in seconds, decimals allowed: the rows come that often.
TEST_F(VornctlWatchMany, IntervalSetsThePeriod) {
    struct Case {
        const char* interval;
        int rows;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;  // well under the default period's time
    };
    // With 0.2 s, ten rows have nine gaps, so 1.8 s at the least. At the default period of one
    // second the same gaps would take 9 s, beyond the 7 s limit, so an ignored option is caught.
    for (const Case& c :
         {Case{"0.2", 10, std::chrono::milliseconds(1800), std::chrono::milliseconds(7000)},
          Case{"1.5", 2, std::chrono::milliseconds(2900), std::chrono::milliseconds(60000)}}) {
        // Adds the interval to any failure message, since both cases run through the same lines.
        SCOPED_TRACE(c.interval);
        const int asked = sim_->requestCount(1, 0x04);
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run =
            ctl({"watch", "1", "--interval", c.interval, "--count", std::to_string(c.rows)});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(samples(run.out), std::vector<std::string>(static_cast<size_t>(c.rows),
                                                             "1,101.32,25.0,Нет ошибок"));
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        // At least one request per row shows that the values are measured afresh and not repeated
        // from an earlier reply.
        EXPECT_GE(sim_->requestCount(1, 0x04) - asked, c.rows);
    }
}

// An adapter that hears its own requests: --echo makes it work, its absence
// spoils the reply.
TEST(VornctlEcho, EchoingLineReadsOnlyWithTheOption) {
    SimProcess sim({"addr=1,behaviour=fixed,temperature=25.0,pressure=101.325"}, {.echo = true});
    // With --echo the returned copy of the request is expected and the reply after it is read as
    // usual.
    const ProgramRun with = runProgram(VORNCTL_PATH, {"read", "1", "--echo", "--port", sim.port()});
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, "pressure: 101.32 kPa\ntemperature: 25.0 °C\n");
    const ProgramRun without = runProgram(VORNCTL_PATH, {"read", "1", "--port", sim.port()});
    // Only the failure and the empty stdout are checked here, not which link error is named.
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, "");
}

TEST(VornctlOpenFailure, ABusyPortSaysSo) {
    SimProcess sim({"addr=1"});
    // Held in a named variable so that the port stays open in this process until the test ends. As
    // a temporary it would be gone before vornctl starts.
    const SerialPortPtr held = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    const ProgramRun run = runProgram(VORNCTL_PATH, {"read", "1", "--port", sim.port()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "vornctl: " + sim.port() + ": Ошибка открытия порта! Порт занят другой программой\n");
}

}  // namespace
