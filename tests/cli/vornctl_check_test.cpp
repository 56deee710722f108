// vornctl check against vorn-sim with the calibrator's pressure set: its
// lines, exit statuses, refusals, a device that falls silent, a terminal,
// and the points in the device's audit trail.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "recording/DeviceEvents.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Folder = ScratchFolder;

// The limits give a span of 1600 kPa, which the percentages below are taken of. The serial number
// names the trail: sn4321.
const char* const kDevice = "addr=7,model=1008,serial=4321,lower=0,upper=1600";

// The arguments common to these checks, with those of the single test after them. The simulator
// must be running already, since its port is put in here.
std::vector<std::string> checkArgs(const SimProcess& sim, const Folder& journal,
                                   std::vector<std::string> more) {
    std::vector<std::string> args = {"check",    "7",         "--port",
                                     sim.port(), "--journal", journal.path()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A trail that cannot be read comes back as an empty list, so the caller's check of the size fails
// instead of a missing value being used.
std::vector<DeviceEvent> trailOf(const Folder& journal) {
    const auto trail = readDeviceEvents(journal.path(), "sn4321");
    return trail ? trail->events : std::vector<DeviceEvent>{};
}

// Both runs write to one journal, so its trail must end up with two events in the order of the
// runs: the pass as found, then the fail as left.
TEST(VornctlCheck, APassAndAFailWithTheirLinesStatusesAndEvents) {
    SimProcess sim({kDevice});
    Folder journal;
    sim.setPressure(7, 400);
    const ProgramRun pass =
        runProgram(VORNCTL_PATH, checkArgs(sim, journal, {"--reference", "400", "--seconds", "2"}));
    EXPECT_EQ(pass.status, 0) << pass.err;
    EXPECT_EQ(pass.err, "");
    // The sensor's noise stays within 0.16 kPa: the reading prints 399.8x
    // to 400.1x, the error within 0.01 % of the span.
    EXPECT_TRUE(pass.out.starts_with("reference 400.00 kPa, reading ")) << pass.out;
    // Two seconds give two polls. The noise changes the spread from run to run, so its digits
    // after the point are left open.
    EXPECT_NE(pass.out.find(" kPa (2 poll(s), spread 0."), std::string::npos) << pass.out;
    EXPECT_NE(pass.out.find("\nerror "), std::string::npos) << pass.out;
    // No tolerance was given for this run, so the 0.5 % in the text is the default.
    EXPECT_NE(pass.out.find(" % of the span 0..1600 kPa, tolerance 0.5 %\nкак найдено: годен\n"),
              std::string::npos)
        << pass.out;

    // 0.1 % of 1600 is 1.6 kPa; the device reads 5.5 below the reference.
    sim.setPressure(7, 394.5f);
    // The tolerance decides here: 5.5 of 1600 is 0.34 %, which fails at 0.1 % but would pass at
    // the default 0.5 %, or 8 kPa.
    const ProgramRun fail = runProgram(
        VORNCTL_PATH,
        checkArgs(sim, journal,
                  {"--reference", "400", "--seconds", "1", "--tolerance", "0.1", "--as-left"}));
    EXPECT_EQ(fail.status, 1) << fail.err;
    // A single poll has nothing to differ from, so its spread is exactly zero. The error is the
    // reading less the reference, 394.5 - 400 = -5.5, hence the minus sign; the noise can move its
    // decimals but not the 5.
    EXPECT_NE(fail.out.find("(1 poll(s), spread 0.00 kPa)\nerror -5."), std::string::npos)
        << fail.out;
    // With 0.16 kPa of noise the error lies between 5.34 and 5.66 kPa, or 0.334 to 0.354 % of the
    // span, so the text starts with -0.3 either way.
    EXPECT_NE(fail.out.find(" kPa, -0.3"), std::string::npos) << fail.out;
    EXPECT_TRUE(fail.out.ends_with("tolerance 0.1 %\nкак оставлено: не годен\n")) << fail.out;

    const std::vector<DeviceEvent> events = trailOf(journal);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::PointCheck);
    EXPECT_EQ(events[0].program, "vornctl");
    EXPECT_EQ(events[0].serial, 4321);
    EXPECT_EQ(events[0].address, 7);
    EXPECT_EQ(events[0].outcome, "ok");
    // Both points must be there before the lines below reach into them.
    ASSERT_TRUE(events[0].point && events[1].point);
    EXPECT_TRUE(events[0].point->passed);
    EXPECT_EQ(events[0].point->run, PointCheckResult::Run::AsFound);
    EXPECT_EQ(events[0].point->count, 2);
    // The default tolerance is recorded as well, so the event tells what the verdict was measured
    // against.
    EXPECT_FLOAT_EQ(events[0].point->tolerancePercent, 0.5f);
    EXPECT_FALSE(events[1].point->passed);
    EXPECT_EQ(events[1].point->run, PointCheckResult::Run::AsLeft);
    EXPECT_FLOAT_EQ(events[1].point->tolerancePercent, 0.1f);
    // The margin of 0.2 kPa leaves room for the sensor's noise.
    EXPECT_NEAR(events[1].point->reading, 394.5, 0.2);
}

// One command line that must be turned down. The name becomes part of the test's name, where
// GoogleTest takes letters, digits and underscores but no spaces.
struct Refusal {
    const char* name;
    std::vector<std::string> more;
    const char* err;  // the one line on stderr, after "vornctl: "
};

// GoogleTest calls this to show the row when a test fails; without it the row would be printed as
// raw bytes.
void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.name;
}

class VornctlCheckRefusals : public ::testing::TestWithParam<Refusal> {};

// Status 2, one line, and nothing written.
TEST_P(VornctlCheckRefusals, AreToldAndWriteNothing) {
    SimProcess sim({kDevice});
    Folder journal;
    const ProgramRun run = runProgram(VORNCTL_PATH, checkArgs(sim, journal, GetParam().more));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string("vornctl: ") + GetParam().err + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::is_empty(journal.path()));
}

// A reference outside the limits is told with the device's number, as the limits are the device's
// own; the other refusals concern the command line alone. 0 and 601 are the nearest whole numbers
// outside 1..600. '4OO' is written with two letters O, so reading a number as far as it goes and
// stopping at 4 would not do.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornctlCheckRefusals,
    ::testing::Values(
        Refusal{"AboveTheLimits",
                {"--reference", "1600.5"},
                "device 7: --reference 1600.50 kPa is outside its limits 0..1600 kPa"},
        Refusal{"BelowTheLimits",
                {"--reference", "-1"},
                "device 7: --reference -1.00 kPa is outside its limits 0..1600 kPa"},
        Refusal{"NoReference", {}, "check needs --reference KPA"},
        Refusal{"NotANumber",
                {"--reference", "4OO"},
                "--reference '4OO' is not a pressure in kPa (such as 400.5)"},
        Refusal{"ToleranceZero",
                {"--reference", "400", "--tolerance", "0"},
                "--tolerance '0' is not a percentage above 0 (such as 0.5)"},
        Refusal{"ToleranceNegative",
                {"--reference", "400", "--tolerance", "-0.5"},
                "--tolerance '-0.5' is not a percentage above 0 (such as 0.5)"},
        Refusal{"NoSeconds",
                {"--reference", "400", "--seconds", "0"},
                "--seconds '0' is not a whole number in 1..600"},
        Refusal{"TooManySeconds",
                {"--reference", "400", "--seconds", "601"},
                "--seconds '601' is not a whole number in 1..600"}),
    [](const auto& info) { return std::string(info.param.name); });

// One option out of place is enough, and the message names all four whichever was given.
TEST(VornctlCheck, ItsOptionsAreForCheckOnly) {
    SimProcess sim({kDevice});
    const ProgramRun run =
        runProgram(VORNCTL_PATH, {"read", "7", "--port", sim.port(), "--as-left"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "vornctl: --reference, --seconds, --tolerance and --as-left are for check only\n");
}

// Silent from the start: no identity, so no point and nothing written.
TEST(VornctlCheck, ASilentDeviceIsNoAnswerAndNothingIsWritten) {
    SimProcess sim({"addr=7,behaviour=silent"});
    Folder journal;
    const ProgramRun run = runProgram(VORNCTL_PATH, checkArgs(sim, journal, {"--reference", "1"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vornctl: device 7: no valid reply for its serial number and limits\n");
    EXPECT_TRUE(fs::is_empty(journal.path()));
}

// Silent once two polls of a long point are in: the point ends at the next
// one, failed with no answer, and the trail says so.
TEST(VornctlCheck, ADeviceSilencedMidPointFailsIt) {
    SimProcess sim({kDevice});
    Folder journal;
    sim.setPressure(7, 800);
    BackgroundProgram check(VORNCTL_PATH,
                            checkArgs(sim, journal, {"--reference", "800", "--seconds", "600"}));
    // The fault is set once two 0x04 requests have arrived, the two polls that the message and the
    // event below must both count.
    ASSERT_TRUE(sim.waitForRequests(7, 0x04, 2, 30s));
    sim.setFault(7, "silent");
    // The point was to last 600 s, so an end within 60 s shows that the silence cut it short.
    EXPECT_EQ(check.waitForEnd(60s), 1);
    EXPECT_EQ(check.err(), "vornctl: device 7: the point failed after 2 poll(s): нет ответа\n");
    const std::vector<DeviceEvent> events = trailOf(journal);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].succeeded);
    EXPECT_EQ(events[0].outcome, "no_answer");
    ASSERT_TRUE(events[0].point);
    // The polls taken before the silence stay in the event, though the point has no pass to show
    // for them.
    EXPECT_EQ(events[0].point->count, 2);
    EXPECT_FALSE(events[0].point->passed);
}

// On a terminal the seconds count down on stderr, and the line is wiped
// before the end; without one stderr stays empty (above).
TEST(VornctlCheck, OnATerminalTheCountdownShows) {
    SimProcess sim({kDevice});
    Folder journal;
    sim.setPressure(7, 0);
    const auto [out, err] = runWithStderrOnTerminal(
        VORNCTL_PATH, checkArgs(sim, journal, {"--reference", "0", "--seconds", "3"}));
    EXPECT_NE(out.find("как найдено: годен\n"), std::string::npos) << out;
    // Three seconds count down as the polls come in: 2 s left after the first, 0 s left after the
    // third. The spread is certain to be 0.00 only while there is one poll, so the later line
    // leaves its value open.
    EXPECT_NE(err.find("\rcheck: 2 s left, 1 poll(s), spread 0.00 kPa"), std::string::npos) << err;
    EXPECT_NE(err.find("\rcheck: 0 s left, 3 poll(s), spread "), std::string::npos) << err;
    // The last character is a carriage return, which leaves the cursor at the start of the line
    // for whatever is printed next.
    EXPECT_TRUE(err.ends_with("\r")) << err;
    EXPECT_EQ(trailOf(journal).size(), 1u);
}

}  // namespace
