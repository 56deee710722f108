// A commissioning as a script of vornctl commands against vorn-sim: five
// points as found, a zero calibration, five points as left, each a process
// of its own, the last one killed once it has told its verdict. The device's
// audit trail then holds all eleven, in order, with the readings around the
// calibration.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "recording/DeviceEvents.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Folder = ScratchFolder;

// Five points at 0, 25, 50, 75 and 100 % of the span. Their order counts: the trail is checked at
// the end by working out each reference from its event's place.
constexpr float kReferences[] = {0, 400, 800, 1200, 1600};
// Found 12 kPa high: 0.75 % of the span, past the 0.5 % tolerance.
constexpr float kFoundOffset = 12;

// The order of the steps fixes the trail: events 0 to 4 are the points as found, 5 is the
// calibration, 6 to 10 are the points as left.
TEST(VornctlCommissioning, FoundZeroedLeftAndAllOfItInTheTrail) {
    SimProcess sim({"addr=7,model=1008,serial=4321,lower=0,upper=1600"});
    Folder journal;
    // Takes the command by value, so the line and journal options are added to a copy of its own.
    auto args = [&](std::vector<std::string> command) {
        command.insert(command.end(), {"--port", sim.port(), "--journal", journal.path()});
        return command;
    };
    auto check = [&](float reference, bool asLeft) {
        std::vector<std::string> command = {
            "check", "7", "--reference", std::to_string(reference), "--seconds", "2"};
        if (asLeft) {
            command.push_back("--as-left");
        }
        return args(command);
    };

    // At every point the device reads 12 kPa above the reference, 0.75 % of the span, so each run
    // must exit with 1.
    for (const float reference : kReferences) {
        sim.setPressure(7, reference + kFoundOffset);
        const ProgramRun found = runProgram(VORNCTL_PATH, check(reference, false));
        EXPECT_EQ(found.status, 1) << found.out << found.err;
        EXPECT_NE(found.out.find("как найдено: не годен"), std::string::npos) << found.out;
    }

    // The zero calibration takes the offset away, as a device's does.
    sim.setPressure(7, kFoundOffset);
    // Runs in the background because the pressure has to change while the command is still at
    // work.
    BackgroundProgram zero(VORNCTL_PATH, args({"zero", "7", "--yes", "--average", "2"}));
    // The 0x05 request is the calibration itself. Dropping the pressure sooner would spoil the
    // mean taken before it, which must be near 12; leaving it would keep the mean after it at 12
    // instead of 0.
    ASSERT_TRUE(sim.waitForRequests(7, 0x05, 1, 60s)) << zero.err();
    sim.setPressure(7, 0);
    ASSERT_EQ(zero.waitForEnd(120s), 0) << zero.err();

    for (const float reference : kReferences) {
        sim.setPressure(7, reference);
        // Comparing floats exactly is sound here, as both sides are the same array element, 1600.
        const bool last = reference == kReferences[4];
        if (!last) {
            const ProgramRun left = runProgram(VORNCTL_PATH, check(reference, true));
            EXPECT_EQ(left.status, 0) << left.out << left.err;
            continue;
        }
        BackgroundProgram left(VORNCTL_PATH, check(reference, true));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (left.out().find("как оставлено: годен") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(left.out().find("как оставлено: годен"), std::string::npos) << left.err();
        // SIGKILL cannot be caught, so nothing saved on the way out would count. The eleventh
        // event below is there only if it was recorded without waiting for a normal exit.
        left.stop(SIGKILL);
    }

    const Failable<EventTrail> trail = readDeviceEvents(journal.path(), "sn4321");
    ASSERT_TRUE(trail);
    // The kill must not leave a half-written record at the end of the trail either.
    EXPECT_FALSE(trail->tornTail);
    ASSERT_EQ(trail->events.size(), 11u);
    for (size_t i = 0; i < trail->events.size(); ++i) {
        const DeviceEvent& event = trail->events[i];
        // Sequence numbers start at 1 and run on across the separate processes.
        EXPECT_EQ(event.sequence, i + 1);
        EXPECT_EQ(event.program, "vornctl");
        EXPECT_EQ(event.serial, 4321);
        if (i == 5) {
            EXPECT_EQ(event.kind, DeviceEventKind::ZeroCalibration);
            EXPECT_TRUE(event.succeeded);
            ASSERT_TRUE(event.before && event.after);
            EXPECT_GT(event.before->count, 0);
            EXPECT_GT(event.after->count, 0);
            EXPECT_NEAR(event.before->pressure, kFoundOffset, 0.5);
            EXPECT_NEAR(event.after->pressure, 0, 0.5);
            continue;
        }
        ASSERT_EQ(event.kind, DeviceEventKind::PointCheck) << i;
        ASSERT_TRUE(event.point);
        const bool asLeft = i > 5;
        // Skips the five points as found and the calibration: event 6 goes back to reference 0,
        // event 10 to 1600.
        const float reference = kReferences[asLeft ? i - 6 : i];
        EXPECT_EQ(event.point->run,
                  asLeft ? PointCheckResult::Run::AsLeft : PointCheckResult::Run::AsFound);
        // Exact, because these whole numbers pass through the command line's text and back into a
        // float unchanged.
        EXPECT_EQ(event.point->reference, reference);
        EXPECT_NEAR(event.point->reading, reference + (asLeft ? 0 : kFoundOffset), 0.5);
        EXPECT_EQ(event.point->passed, asLeft);
    }
}

}  // namespace
