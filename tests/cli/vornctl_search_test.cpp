// vornctl scan --fast, --all-rates and --trace against vorn-sim.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

// Runs vornctl against the simulated line and returns its output and status. The port is appended
// to a by-value copy, so a test passes the subcommand with its own options and can reuse the same
// list for another run.
ProgramRun ctl(const SimProcess& sim, std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(sim.port());
    return runProgram(VORNCTL_PATH, args, 0);
}

// Asks the terminal driver for the port's output speed. The termios2 struct holds it as a plain
// number in c_ospeed, so two readings can be compared directly. O_NOCTTY keeps the port from
// becoming the test's controlling terminal, and O_NONBLOCK keeps the open from waiting for a
// carrier.
uint32_t lineRate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios2 settings{};
    ::ioctl(fd, TCGETS2, &settings);
    ::close(fd);
    return settings.c_ospeed;
}

TEST(VornctlScan, FastFindsWhatTheFullScanFinds) {
    // Of the addresses 1..6, one answers plainly, one answers late, one answers with a bad CRC,
    // and 1, 3 and 6 have no device.
    SimProcess sim({"addr=2,id=Plain", "addr=4,id=Slow30,behaviour=delay,delay=30",
                    "addr=5,behaviour=badcrc"});
    const ProgramRun full = ctl(sim, {"scan", "1", "6"});
    const ProgramRun fast = ctl(sim, {"scan", "--fast", "1", "6"});
    EXPECT_EQ(full.out, "2 (Plain)\n4 (Slow30)\n");
    // Address 4 is the critical one: a fast scan that moved on before the delayed reply would lose
    // the Slow30 line.
    EXPECT_EQ(fast.out, full.out);
    EXPECT_EQ(fast.status, 0);
    // A damaged reply goes to stderr and leaves both stdout and the zero status as they are.
    EXPECT_NE(fast.err.find("vornctl: address 5: damaged reply"), std::string::npos) << fast.err;
}

TEST(VornctlScan, AllRatesFindsEachDeviceAtItsRateAndLeavesThePortAsItWas) {
    SimProcess sim({"addr=3,id=Fast,baud=19200", "addr=9,id=Slow,baud=2400"});
    // Read before the scan, since finding these devices means switching the line to 19200 and to
    // 2400. The last check fails if vornctl leaves the port at a rate it tried.
    const uint32_t before = lineRate(sim.port());
    const ProgramRun run =
        ctl(sim, {"scan", "--all-rates", "--fast", "--allowance", "20", "1", "10"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "3 (Fast) 19200\n9 (Slow) 2400\n");
    EXPECT_EQ(lineRate(sim.port()), before);
}

// Devices that name no rate of their own answer at the line's rate only, as
// real ones do: a search across rates finds each of them once.
TEST(VornctlScan, AllRatesFindsDevicesOfTheLinesRateOnceEach) {
    SimProcess sim({"addr=1,id=A", "addr=2,id=B", "addr=3,id=C"});
    const ProgramRun run =
        ctl(sim, {"scan", "--all-rates", "--fast", "--allowance", "20", "1", "4"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 (A) 9600\n2 (B) 9600\n3 (C) 9600\n");
    // The whole of stderr is compared, so the empty address 4 must pass without a message of its
    // own.
    EXPECT_EQ(run.err, "vornctl: 3 device(s) at 1..4\n");
}

// The progress line: the rate, the address and what was found so far, each
// time overwriting the last; stdout stays as it is. Without a terminal and
// without --progress, stderr has the result line alone.
TEST(VornctlScan, ProgressTellsWhereTheSearchIs) {
    SimProcess sim({"addr=2,id=B"});
    for (const bool fast : {false, true}) {
        std::vector<std::string> args{"scan", "--progress", "1", "3"};
        if (fast) {
            // begin() + 1 is the place right after the subcommand, giving scan --fast --progress 1
            // 3.
            args.insert(args.begin() + 1, "--fast");
        }
        const ProgramRun run = ctl(sim, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "2 (B)\n");
        // The count covers the addresses already finished: device 2 is still missing from the line
        // for address 2 and is counted from address 3 on.
        for (const char* expected : {"\rscan 9600 bit/s: address 1 (1/3), 0 found",
                                     "\rscan 9600 bit/s: address 2 (2/3), 0 found",
                                     "\rscan 9600 bit/s: address 3 (3/3), 1 found"}) {
            EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
        }
        // The line is wiped before the result, which stands alone on its line.
        const std::string wiped = "\r" + std::string(41, ' ') + "\rvornctl: 1 device(s) at 1..3\n";
        // The 41 blanks are the length of "scan 9600 bit/s: address 3 (3/3), 1 found". A longer
        // progress text needs a longer wipe here.
        EXPECT_TRUE(run.err.ends_with(wiped)) << run.err;
        // The first newline is also the last character, so the progress updates add no lines.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    const ProgramRun quiet = ctl(sim, {"scan", "1", "3"});
    EXPECT_EQ(quiet.out, "2 (B)\n");
    EXPECT_EQ(quiet.err, "vornctl: 1 device(s) at 1..3\n");
    // Outside scan the option is a usage error, hence status 2.
    EXPECT_EQ(ctl(sim, {"read", "2", "--progress"}).status, 2);
}

TEST(VornctlScan, OnATerminalTheProgressShowsByItself) {
    // No --progress is passed below: stderr being a terminal is enough to turn the progress line
    // on.
    SimProcess sim({"addr=2,id=B"});
    const auto [out, err] =
        runWithStderrOnTerminal(VORNCTL_PATH, {"scan", "--fast", "--port", sim.port(), "1", "3"});
    EXPECT_EQ(out, "2 (B)\n");
    // The terminal turns each "\n" into "\r\n".
    EXPECT_NE(err.find("\rscan 9600 bit/s: address 3 (3/3), 1 found"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\rvornctl: 1 device(s) at 1..3\r\n")) << err;
}

TEST(VornctlScan, TheSlowRatesOnlyWhenAsked) {
    SimProcess sim({"addr=3,id=Fast,baud=19200", "addr=4,id=Old,baud=600"});
    const std::vector<std::string> scan = {"scan", "--all-rates", "--fast", "--allowance",
                                           "20",   "3",           "4"};
    const ProgramRun usual = ctl(sim, scan);
    EXPECT_EQ(usual.out, "3 (Fast) 19200\n");
    std::vector<std::string> withSlow = scan;
    // begin() + 2 puts --slow after "scan --all-rates", leaving --allowance next to its value 20.
    withSlow.insert(withSlow.begin() + 2, "--slow");
    const ProgramRun slow = ctl(sim, withSlow);
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_EQ(slow.out, "3 (Fast) 19200\n4 (Old) 600\n");
    // Without --all-rates, --slow is refused.
    EXPECT_EQ(ctl(sim, {"scan", "--slow", "3", "4"}).status, 2);
}

TEST(VornctlScan, TracePrintsEveryFrameOnStderr) {
    SimProcess sim({"addr=1,id=ABCD", "addr=2,behaviour=badcrc"});
    const ProgramRun run = ctl(sim, {"scan", "--fast", "--trace", "1", "3"});
    EXPECT_EQ(run.out, "1 (ABCD)\n");
    // The request is a Modbus RTU frame: address 01, function 11, then the CRC. In the reply 04 is
    // the byte count and 41 42 43 44 is ABCD in ASCII. The expected pieces stop before the reply's
    // CRC and before the waiting time, which can vary from run to run.
    for (const char* expected :
         {"→  01 11 C0 2C  устройство 1: запрос идентификации, CRC верна",
          "←  01 11 04 41 42 43 44 ", "устройство 1: идентификация «ABCD», CRC верна",
          "устройство 2: ответ повреждён, CRC неверна", "←  —  устройство 3: нет ответа за "}) {
        EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
    }
}

TEST(VornctlScan, FastAndAllRatesAreForScanOnly) {
    SimProcess sim({"addr=1"});
    EXPECT_EQ(ctl(sim, {"read", "1", "--fast"}).status, 2);
    EXPECT_EQ(ctl(sim, {"scan", "--allowance", "10"}).status, 2);
}

}  // namespace
