// When a device's identity is read, on a made-up clock.
#include "line/IdentityWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = IdentityWatch::Clock;

// Steps count from here. The offset keeps t0 far from a default-constructed time point.
const Clock::time_point t0 = Clock::time_point{} + 1000h;
constexpr PolledDevice kDevice{7, 0};

// One step of a device's life: at `at` after t0, a poll that answered
// ('A') or not ('S'), expected to start a read ('A!', 'S!') or not; a read
// that gave the serial number ('K') or failed ('F'); a read begun elsewhere
// ('R'); the port opened anew ('X'); the device known ('k') or not ('u').
struct Step {
    std::chrono::milliseconds at;
    std::string event;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Found by googletest through the argument's namespace, so a failing case is reported by its name
// and not as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class IdentityWatchTest : public ::testing::TestWithParam<Case> {};

// Each case starts with a fresh watch. Time comes from the steps alone, so half an hour of device
// life runs at once, and steps with equal times run in list order.
TEST_P(IdentityWatchTest, ReadsWhenItShould) {
    IdentityWatch watch;
    for (const Step& step : GetParam().steps) {
        const Clock::time_point now = t0 + step.at;
        const std::string where = step.event + " at " + std::to_string(step.at.count()) + " ms";
        const char kind = step.event[0];
        if (kind == 'A' || kind == 'S') {
            const bool expected = step.event.size() > 1 && step.event[1] == '!';
            // The return value is the decision to start a read. A mismatch does not end the case,
            // so `where` tells which step it was.
            EXPECT_EQ(watch.polled(kDevice, kind == 'A', now), expected) << where;
        } else if (kind == 'K' || kind == 'F') {
            watch.read(kDevice, kind == 'K', now);
        } else if (kind == 'k' || kind == 'u') {
            EXPECT_EQ(watch.known(kDevice), kind == 'k') << where;
        } else if (kind == 'R') {
            watch.reading(kDevice);
        } else if (kind == 'X') {
            watch.forgetAll();
        }
    }
}

// Retries are timed from the failure. An answering device waits 10, 20, 40, 80, 160 and 320 s,
// then 600 s each time. A silence shortens this to 2 s: failed at 1 s, it is not read at 2.5 s but
// is at 3 s. The silence is remembered across the answer in between. A known device is not read
// again even after a silence. After 'X' a result still on its way is dropped, so 'K' at 2 s leaves
// the device unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityWatchTest,
    ::testing::Values(
        Case{"FirstAnswerReadsOnceAndAKnownDeviceIsNotReadAgain",
             {{0ms, "S"},
              {1s, "A!"},
              {2s, "A"},
              {3s, "K"},
              {3s, "k"},
              {4s, "A"},
              {900s, "S"},
              {901s, "A"}}},
        Case{"AFailedReadIsTriedAgainWhenTheDeviceAnswersAfterASilence",
             {{0ms, "A!"},
              {1s, "F"},
              {1s, "u"},
              {2s, "S"},
              {2500ms, "A"},
              {3s, "A!"},
              {4s, "K"},
              {4s, "k"}}},
        Case{"AnAnsweringDeviceThatDoesNotTellIsReadLessAndLessOften",
             {{0ms, "A!"},  {0ms, "F"},    {9s, "A"},    {10s, "A!"},  {10s, "F"},
              {29s, "A"},   {30s, "A!"},   {30s, "F"},   {69s, "A"},   {70s, "A!"},
              {70s, "F"},   {149s, "A"},   {150s, "A!"}, {150s, "F"},  {309s, "A"},
              {310s, "A!"}, {310s, "F"},   {629s, "A"},  {630s, "A!"}, {630s, "F"},
              {1229s, "A"}, {1230s, "A!"}, {1230s, "F"}, {1829s, "A"}, {1830s, "A!"}}},
        Case{"AFlappingDeviceIsReadNoMoreThanOnceInTheSilenceInterval",
             {{0ms, "A!"},
              {100ms, "F"},
              {200ms, "S"},
              {300ms, "A"},
              {1s, "S"},
              {1500ms, "A"},
              {2100ms, "A!"},
              {2200ms, "F"},
              {2300ms, "S"},
              {2400ms, "A"}}},
        Case{"NoReadWhileOneIsUnderWayNorWhileTheSelectionReads",
             {{0ms, "R"}, {1s, "A"}, {5s, "A"}, {6s, "F"}, {7s, "S"}, {9s, "A!"}, {30s, "A"}}},
        Case{"AReopenedPortReadsEveryIdentityAgain",
             {{0ms, "A!"}, {1s, "K"}, {2s, "A"}, {3s, "X"}, {3s, "u"}, {4s, "A!"}, {5s, "F"}}},
        Case{"AReadOfAnEarlierPortIsNotTaken",
             {{0ms, "A!"}, {1s, "X"}, {2s, "K"}, {2s, "u"}, {3s, "S"}, {4s, "A!"}}}));

}  // namespace
