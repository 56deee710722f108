// The polling's schedule on a made-up clock: who is asked when.
#include "line/PollSchedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = PollSchedule::Clock;
using Outcome = LineOutcome;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

std::vector<PolledDevice> devices(std::initializer_list<uint8_t> addresses) {
    std::vector<PolledDevice> list;
    for (uint8_t a : addresses) {
        list.push_back({a, 0});
    }
    return list;
}

// The addresses asked at `now`, each answering at once, until none is due.
std::vector<int> drain(PollSchedule& schedule, Clock::time_point now,
                       Outcome outcome = Outcome::Answered) {
    std::vector<int> asked;
    while (const auto index = schedule.next(now)) {
        asked.push_back(schedule.entries()[*index].device.address);
        schedule.record(*index, outcome, now);
    }
    return asked;
}

// Polls the one device of `schedule` each time it falls due, with
// `outcome`, and returns the intervals it was given.
std::vector<std::chrono::milliseconds> intervals(PollSchedule& schedule, Outcome outcome,
                                                 int polls) {
    std::vector<std::chrono::milliseconds> result;
    for (int k = 0; k < polls; ++k) {
        const Clock::time_point due = *schedule.nextDue();
        EXPECT_FALSE(schedule.next(due - 1ms));
        result.push_back(schedule.record(*schedule.next(due), outcome, due).interval);
    }
    return result;
}

TEST(PollSchedule, DevicesDueTogetherGoInListOrder) {
    PollSchedule schedule;
    schedule.setDevices(devices({9, 3, 200, 1}), t0);
    EXPECT_EQ(drain(schedule, t0), (std::vector<int>{9, 3, 200, 1}));
    EXPECT_EQ(schedule.nextDue(), t0 + 1s);
    // A second later in the same order, however long the first polls took.
    EXPECT_EQ(drain(schedule, t0 + 1s + 300ms), (std::vector<int>{9, 3, 200, 1}));
}

TEST(PollSchedule, TheOneDueLongestGoesFirst) {
    PollSchedule schedule;
    schedule.setDevices(devices({1}), t0);
    schedule.setDevices(devices({2, 1}), t0 + 300ms);
    EXPECT_EQ(drain(schedule, t0 + 300ms), (std::vector<int>{1, 2}));
}

TEST(PollSchedule, SilenceBacksOffUpToAMinute) {
    PollSchedule schedule;
    schedule.setDevices(devices({7}), t0);
    const std::vector<std::chrono::milliseconds> expected{1s,  1s,  2s,  4s,  8s,
                                                          16s, 32s, 60s, 60s, 60s};
    EXPECT_EQ(intervals(schedule, Outcome::NoAnswer, 10), expected);
    const PollSchedule::Entry& entry = schedule.entries()[0];
    EXPECT_EQ(entry.state, LineOutcome::BackedOff);
    EXPECT_EQ(entry.misses, 10u);
    EXPECT_EQ(entry.answers, 0u);
}

TEST(PollSchedule, StatesOnTheWayToBackOff) {
    PollSchedule schedule;
    schedule.setDevices(devices({7}), t0);
    EXPECT_EQ(schedule.entries()[0].state, std::nullopt);
    std::vector<std::optional<LineOutcome>> states;
    for (int k = 0; k < 4; ++k) {
        intervals(schedule, Outcome::NoAnswer, 1);
        states.push_back(schedule.entries()[0].state);
    }
    EXPECT_EQ(states, (std::vector<std::optional<LineOutcome>>{
                          LineOutcome::NoAnswer, LineOutcome::NoAnswer, LineOutcome::BackedOff,
                          LineOutcome::BackedOff}));
}

TEST(PollSchedule, FirstAnswerEndsTheBackOff) {
    PollSchedule schedule;
    schedule.setDevices(devices({7}), t0);
    intervals(schedule, Outcome::NoAnswer, 8);
    ASSERT_EQ(schedule.entries()[0].interval, 60s);
    EXPECT_EQ(intervals(schedule, Outcome::Answered, 3), (std::vector{1000ms, 1000ms, 1000ms}));
    EXPECT_EQ(schedule.entries()[0].state, LineOutcome::Answered);
    EXPECT_EQ(schedule.entries()[0].missesInRow, 0);
    // It takes three misses again to back off.
    EXPECT_EQ(intervals(schedule, Outcome::NoAnswer, 3), (std::vector{1000ms, 1000ms, 2000ms}));
}

// Damaged replies are the line's trouble, not the device's absence; an
// exception reply comes at once from a device that is there.
TEST(PollSchedule, DamagedOrRefusedRepliesNeitherBackOffNorEndABackOff) {
    struct Case {
        const char* name;
        int missesBefore;
        std::chrono::milliseconds intervalAfter;
        bool backedOff;
    };
    for (const Outcome outcome : {Outcome::DamagedReply, Outcome::Exception}) {
        for (const Case& c : {Case{"answering", 0, 1s, false}, Case{"two misses", 2, 1s, false},
                              Case{"backed off", 4, 4s, true}, Case{"a minute", 9, 60s, true}}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(static_cast<int>(outcome));
            PollSchedule schedule;
            schedule.setDevices(devices({7}), t0);
            intervals(schedule, Outcome::Answered, 1);
            intervals(schedule, Outcome::NoAnswer, c.missesBefore);
            EXPECT_EQ(intervals(schedule, outcome, 5),
                      std::vector<std::chrono::milliseconds>(5, c.intervalAfter));
            const PollSchedule::Entry& entry = schedule.entries()[0];
            EXPECT_EQ(entry.state, c.backedOff ? Outcome::BackedOff : outcome);
            EXPECT_EQ(entry.missesInRow, c.missesBefore);
            EXPECT_EQ(entry.misses, static_cast<uint64_t>(c.missesBefore + 5));
        }
    }
}

// Another device's frame is no answer of the device asked, nor is a
// gateway's word that it could not reach the device or heard nothing.
TEST(PollSchedule, AForeignReplyOrAGatewaysNoAnswerCountsAsNoAnswer) {
    for (const Outcome outcome :
         {Outcome::ForeignReply, Outcome::GatewayNoPath, Outcome::GatewayNoAnswer}) {
        PollSchedule schedule;
        schedule.setDevices(devices({7}), t0);
        EXPECT_EQ(intervals(schedule, outcome, 4), (std::vector{1000ms, 1000ms, 2000ms, 4000ms}))
            << static_cast<int>(outcome);
        EXPECT_EQ(schedule.entries()[0].state, Outcome::BackedOff);
        EXPECT_EQ(schedule.entries()[0].missesInRow, 4);
        EXPECT_TRUE(schedule.entries()[0].quiet());
    }
}

TEST(PollSchedule, LatePollsAreNotMadeUp) {
    PollSchedule schedule;
    schedule.setDevices(devices({1}), t0);
    // Late by less than the period: the grid stays.
    schedule.record(0, Outcome::Answered, t0 + 700ms);
    EXPECT_EQ(schedule.nextDue(), t0 + 1s);
    // Late by three and a half periods: one poll, then the grid's next slot,
    // so the samples stay at the same place in their second.
    schedule.record(0, Outcome::Answered, t0 + 4500ms);
    EXPECT_EQ(drain(schedule, t0 + 4999ms), std::vector<int>{});
    EXPECT_EQ(schedule.nextDue(), t0 + 5s);
    // The same in back-off, on its longer grid.
    for (int k = 0; k < 4; ++k) {
        schedule.record(0, Outcome::NoAnswer, *schedule.nextDue());
    }
    ASSERT_EQ(schedule.entries()[0].interval, 4s);
    const Clock::time_point due = *schedule.nextDue();
    schedule.record(0, Outcome::NoAnswer, due + 9s);
    EXPECT_EQ(schedule.nextDue(), due + 16s);
}

// A silent device's poll holds the line for its whole time-out: the
// answering devices due go first, unless it has waited a period already.
TEST(PollSchedule, QuietDevicesLetTheAnsweringOnesGoFirst) {
    struct Case {
        const char* name;
        std::chrono::milliseconds answeringDue;  // after the quiet one's
        std::chrono::milliseconds now;
        std::vector<int> order;
    };
    for (const Case& c :
         {Case{"due together", 0ms, 0ms, {2, 1}}, Case{"due later", 600ms, 700ms, {2, 1}},
          Case{"a period later", 1s, 1s, {2, 1}},
          Case{"more than a period later", 1200ms, 1300ms, {1, 2}},
          Case{"only the quiet one due", 500ms, 100ms, {1}}}) {
        SCOPED_TRACE(c.name);
        PollSchedule schedule;
        // 1 misses once; 2 answers, and is then due `answeringDue` after 1.
        schedule.setDevices(devices({1}), t0 - 1s);
        schedule.record(0, Outcome::NoAnswer, t0 - 1s);
        ASSERT_TRUE(schedule.entries()[0].quiet());
        schedule.setDevices(devices({1, 2}), t0 - 1s + c.answeringDue);
        schedule.record(1, Outcome::Answered, t0 - 1s + c.answeringDue);
        EXPECT_EQ(drain(schedule, t0 + c.now), c.order);
    }
    // A damaged reply is quick: no reason to wait.
    PollSchedule schedule;
    schedule.setDevices(devices({1, 2}), t0);
    schedule.record(0, Outcome::DamagedReply, t0);
    schedule.record(1, Outcome::Answered, t0);
    EXPECT_EQ(drain(schedule, t0 + 1s), (std::vector<int>{1, 2}));
}

TEST(PollSchedule, NewListKeepsWhatItKnowsAndAsksNewDevicesAtOnce) {
    PollSchedule schedule;
    schedule.setDevices(devices({1, 2}), t0);
    schedule.record(0, Outcome::Answered, t0);
    for (int k = 0; k < 4; ++k) {
        schedule.record(1, Outcome::NoAnswer, schedule.entries()[1].due);
    }
    const PollSchedule::Entry known = schedule.entries()[1];
    ASSERT_EQ(known.state, LineOutcome::BackedOff);

    const Clock::time_point later = t0 + 5s;
    std::vector<PolledDevice> list{{2, 0}, {5, 0}, {5, 19200}};
    schedule.setDevices(list, later);
    ASSERT_EQ(schedule.entries().size(), 3u);
    const PollSchedule::Entry& kept = schedule.entries()[0];
    EXPECT_EQ(kept.device.address, 2);
    EXPECT_EQ(kept.due, known.due);
    EXPECT_EQ(kept.interval, known.interval);
    EXPECT_EQ(kept.missesInRow, known.missesInRow);
    EXPECT_EQ(kept.state, LineOutcome::BackedOff);
    // The same address at another rate is another device.
    for (size_t k : {1u, 2u}) {
        EXPECT_EQ(schedule.entries()[k].due, later);
        EXPECT_EQ(schedule.entries()[k].state, std::nullopt);
    }
    EXPECT_EQ(schedule.next(later), 1u);
}

TEST(PollSchedule, RestartAsksEveryoneAgainFromZero) {
    PollSchedule schedule;
    schedule.setDevices(devices({1, 2}), t0);
    schedule.record(0, Outcome::Answered, t0);
    for (int k = 0; k < 5; ++k) {
        schedule.record(1, Outcome::NoAnswer, schedule.entries()[1].due);
    }
    const Clock::time_point now = t0 + 10s;
    schedule.restart(now);
    for (const PollSchedule::Entry& entry : schedule.entries()) {
        EXPECT_EQ(entry.due, now);
        EXPECT_EQ(entry.interval, 1s);
        EXPECT_EQ(entry.answers, 0u);
        EXPECT_EQ(entry.misses, 0u);
        EXPECT_EQ(entry.missesInRow, 0);
        EXPECT_EQ(entry.state, std::nullopt);
    }
    EXPECT_EQ(drain(schedule, now), (std::vector<int>{1, 2}));
}

}  // namespace
