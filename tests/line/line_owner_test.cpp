// The owner of the line against vorn-sim paced at the line's rate: the
// polling of many devices, and commands and a search sharing the line with it.
#include "line/LineOwner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/QuickSearch.h"
#include "link/Transactions.h"
#include "support/PollRecorder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Polls = PollRecorder::Polls;

constexpr uint32_t kRate = 9600;
// Paced, so requests and replies take the time they would on a real line; the timing checks below
// depend on it.
const SimProcess::Options kPaced{.baud = kRate, .pace = true};

// Device N reads N kPa, so a sample tells whose it is.
std::string answering(int address, const std::string& more = {}) {
    return "addr=" + std::to_string(address) +
           ",behaviour=fixed,temperature=20,pressure=" + std::to_string(address) + more;
}

std::string silent(int address) {
    return "addr=" + std::to_string(address) + ",behaviour=silent";
}

std::vector<PolledDevice> listOf(std::initializer_list<int> addresses) {
    std::vector<PolledDevice> list;
    for (int a : addresses) {
        list.push_back({static_cast<uint8_t>(a), 0});
    }
    return list;
}

// Rate 0 means the port's own rate; any other value is the rate this device is polled at. Address
// and rate together tell list entries apart.
PolledDevice at(int address, uint32_t rate = 0) {
    return {static_cast<uint8_t>(address), rate};
}

SerialPortPtr openLine(const SimProcess& sim) {
    return OpenSerialPort(sim.port(), LineSettings{.baudRate = kRate});
}

bool yes(CalibrationKind) {
    return true;
}

// True once each of `devices` has `count` answered polls.
std::function<bool(const Polls&)> answeredEach(std::vector<PolledDevice> devices, size_t count,
                                               size_t after = 0) {
    // `after` is an index into the recorded polls: with 30 passed in, only polls from the 31st on
    // count, so earlier answers cannot satisfy the wait. It is clamped to the list's size to keep
    // the iterator in range. The devices are moved into the lambda because it outlives this call.
    return [devices = std::move(devices), count, after](const Polls& polls) {
        const Polls since(
            polls.begin() + static_cast<std::ptrdiff_t>(std::min(after, polls.size())),
            polls.end());
        return std::all_of(devices.begin(), devices.end(),
                           [&](PolledDevice d) { return PollsOf(since, d, true).size() >= count; });
    };
}

// Every sample is the value of the device asked.
void expectOwnValues(const Polls& polls) {
    // Holds only for devices set up by `answering` that keep their address: one moved from 10 to
    // 20 still reads 10.
    for (const PollRecorder::Poll& poll : polls) {
        if (poll.answered()) {
            EXPECT_FLOAT_EQ(poll.report.reading.pressure, poll.report.device.address);
        }
    }
}

// The longest wait for a sample of `device` within [from, to], counting
// from `from` to its first sample and from its last one to `to`.
Clock::duration longestGap(const Polls& polls, PolledDevice device, Clock::time_point from,
                           Clock::time_point to) {
    // With a window of 10 to 20 s and answers at 12, 13 and 19 s the waits are 2, 1, 6 and 1 s, so
    // the result is 6 s. Without any answer it is the whole window. The polls must be in time
    // order.
    Clock::time_point previous = from;
    Clock::duration longest{0};
    for (const PollRecorder::Poll& poll : PollsOf(polls, device, true)) {
        if (poll.at < from || poll.at > to) {
            continue;
        }
        longest = std::max(longest, poll.at - previous);
        previous = poll.at;
    }
    return std::max(longest, to - previous);
}

enum class Queue { Command, Background };

// Hands `task` in while the owner polls; returns how many polls the owner
// told between the hand-in and the task's start, once the task has run.
size_t taskWhilePolling(LineOwner& owner, PollRecorder& recorder,
                        std::function<void(LineAccess&)> task, Queue queue = Queue::Command) {
    // Shared, because std::function needs a copyable callable and a promise is not one, and
    // because a task that starts after the wait below has run out must still find them.
    auto started = std::make_shared<std::promise<size_t>>();
    auto done = std::make_shared<std::promise<void>>();
    std::future<size_t> startedAfter = started->get_future();
    std::future<void> finished = done->get_future();
    // The recorder held: no poll can be told between the count and the hand-in.
    const size_t handedIn = recorder.whileHeld([&](const Polls& polls) {
        auto run = [&recorder, task, started, done](LineAccess& line) {
            // Read before the task touches the line, so it counts just the polls told while the
            // task was waiting.
            started->set_value(recorder.count());
            task(line);
            done->set_value();
        };
        if (queue == Queue::Command) {
            owner.command(run);
        } else {
            owner.background(run);
        }
        return polls.size();
    });
    if (finished.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not run";
        // The largest size, so the caller's upper bound fails as well.
        return SIZE_MAX;
    }
    // With 13 polls told at the hand-in and 14 at the start the result is 1: the poll that was
    // under way when the task came.
    return startedAfter.get() - handedIn;
}

// The result of `task` run as a command, once it has run.
template <class T>
T runCommand(LineOwner& owner, std::function<T(LineAccess&)> task) {
    // The task runs on the owner's thread; the promise carries its value back to the test's thread
    // and makes the caller wait until the task is through.
    auto result = std::make_shared<std::promise<T>>();
    std::future<T> future = result->get_future();
    owner.command([task, result](LineAccess& line) { result->set_value(task(line)); });
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
}

TEST(LineOwner, DeviceThatVanishesIsBackedOffAndPolledEachPeriodOnceBack) {
    SimProcess sim({answering(1), answering(2), answering(5)}, kPaced);
    const SerialPortPtr port = openLine(sim);
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(port);
    owner.setDevices(listOf({1, 2, 5}));
    ASSERT_TRUE(recorder.waitFor(answeredEach(listOf({1, 2, 5}), 2), 20s));

    // Set only after every device has answered twice, so the misses that follow belong to a device
    // the owner already knew as answering.
    sim.setFault(5, "silent");
    auto misses = [](const Polls& polls) {
        Polls missed;
        for (const PollRecorder::Poll& poll : PollsOf(polls, at(5))) {
            if (poll.report.reading.event.outcome == LineOutcome::NoAnswer) {
                missed.push_back(poll);
            }
        }
        return missed;
    };
    // Four misses are needed: the third brings the back-off, and only the gap from the third to
    // the fourth shows the longer wait.
    ASSERT_TRUE(
        recorder.waitFor([&](const Polls& polls) { return misses(polls).size() >= 4; }, 30s));
    sim.setFault(5, "none");
    const Polls missed = misses(recorder.polls());
    std::vector<LineOutcome> states;
    for (size_t k = 0; k < 4; ++k) {
        states.push_back(missed[k].report.state);
    }
    EXPECT_EQ(states, (std::vector<LineOutcome>{LineOutcome::NoAnswer, LineOutcome::NoAnswer,
                                                LineOutcome::BackedOff, LineOutcome::BackedOff}));
    // Two seconds after the third miss, not one.
    EXPECT_GE(missed[3].at - missed[2].at, 1500ms);

    // Back at its next poll, then once a period again.
    const size_t back = recorder.count();
    ASSERT_TRUE(recorder.waitFor(answeredEach({at(5)}, 4, back), 30s));
    const Polls answers = PollsOf(recorder.polls(), at(5), true);
    // The wait asked for four answers from `back` on, so there are at least four and the last four
    // all follow the recovery.
    const Polls since(answers.end() - 4, answers.end());
    EXPECT_EQ(since[0].report.state, LineOutcome::Answered);
    for (size_t k = 1; k < since.size(); ++k) {
        // One period is a second. The bound leaves room for the other devices' polls, yet a device
        // still backed off would exceed it, as its next wait would be four seconds.
        EXPECT_LE(since[k].at - since[k - 1].at, 2s) << "answer " << k;
    }
    // The others went on meanwhile.
    const Polls all = recorder.polls();
    for (int other : {1, 2}) {
        // The window runs from the first miss to the last answer, so it includes the time-outs
        // spent on device 5. Those may delay the others but not hold them up for longer than this.
        EXPECT_LE(longestGap(all, at(other), missed[0].at, since.back().at), 3s) << other;
    }
    expectOwnValues(all);
    EXPECT_EQ(recorder.lost(), 0);
}

// What came instead of the values travels in the report with its detail; an
// exception reply backs nobody off, another device's reply does.
TEST(LineOwner, ReportsSayWhatCameInsteadOfTheValues) {
    SimProcess sim(
        {answering(1), "addr=2,behaviour=exception", answering(3, ",fault=other-address")}, kPaced);
    PollRecorder recorder;
    LineOwner owner(recorder, 200ms);
    owner.setDevices(listOf({1, 2, 3}));
    // The list goes in before the port here, while the other polling tests set the port first.
    // Polling has to start in either order.
    owner.setPort(openLine(sim));
    const auto polledAtLeast = [](int address, size_t n) {
        return [address, n](const Polls& polls) { return PollsOf(polls, at(address)).size() >= n; };
    };
    // Five exception replies are more than the three misses that back a device off, so a state
    // still at Exception shows they are not counted as misses. Device 3 needs four polls because
    // its fourth is looked at below.
    ASSERT_TRUE(recorder.waitFor(polledAtLeast(2, 5), 30s));
    ASSERT_TRUE(recorder.waitFor(polledAtLeast(3, 4), 30s));
    // Stopped before the reports are examined, so each call of polls() below sees the same list.
    owner.stop();
    for (const PollRecorder::Poll& poll : PollsOf(recorder.polls(), at(2))) {
        EXPECT_EQ(poll.report.reading.event,
                  (LineEvent{.outcome = LineOutcome::Exception, .exceptionCode = 4}));
        EXPECT_EQ(poll.report.state, LineOutcome::Exception);
    }
    const Polls foreign = PollsOf(recorder.polls(), at(3));
    for (const PollRecorder::Poll& poll : foreign) {
        EXPECT_EQ(poll.report.reading.event,
                  (LineEvent{.outcome = LineOutcome::ForeignReply, .foreignAddress = 4}));
    }
    EXPECT_EQ(foreign[3].report.state, LineOutcome::BackedOff);
    for (const PollRecorder::Poll& poll : PollsOf(recorder.polls(), at(1))) {
        EXPECT_EQ(poll.report.reading.event.outcome, LineOutcome::Answered);
    }
}

TEST(LineOwner, CommandsGetTheLineAfterAtMostOneTransaction) {
    std::vector<std::string> line;
    for (int a = 1; a <= 9; ++a) {
        line.push_back(answering(a));
    }
    line.push_back(answering(10, ",readdress=immediate"));
    SimProcess sim(line, kPaced);
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(openLine(sim));
    const std::vector<PolledDevice> ten = listOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    owner.setDevices(ten);
    // Into the second round, where the polls follow each other.
    ASSERT_TRUE(recorder.waitFor([](const Polls& polls) { return polls.size() >= 13; }, 20s));

    int requests = -1;
    // The lambda writes to locals by reference. They can be read afterwards because
    // taskWhilePolling returns only once the task has finished, or else has already reported a
    // failure.
    EXPECT_LE(taskWhilePolling(owner, recorder,
                               [&](LineAccess& access) {
                                   DeviceContext device = access.context(4);
                                   requests = Calibrate(CalibrationKind::Zero, device, yes);
                               }),
              1u);
    EXPECT_EQ(requests, 1);
    // The simulator's own log confirms that the request reached device 4, apart from the count
    // Calibrate returned.
    EXPECT_TRUE(sim.waitForLogLine("CALIBRATE 4 zero"));

    // Polling goes on by itself, and the next command comes mid-round too.
    size_t afterCalibration = recorder.count();
    // An answer from each of the ten shows that the command did not stop the polling. The three
    // further polls then put the next command in the middle of a round.
    ASSERT_TRUE(recorder.waitFor(answeredEach(ten, 1, afterCalibration), 20s));
    afterCalibration = recorder.count();
    ASSERT_TRUE(recorder.waitFor(
        [&](const Polls& polls) { return polls.size() >= afterCalibration + 3; }, 20s));

    int written = -1;
    MeasurementResult moved;
    EXPECT_LE(taskWhilePolling(owner, recorder,
                               [&](LineAccess& access) {
                                   // Renaming and reading back happen within one command, so no
                                   // poll comes between them while the list still names address
                                   // 10. The first context stays bound to the old address, hence a
                                   // second one for 20.
                                   DeviceContext device = access.context(10);
                                   written = WriteDeviceAddress(device, 20);
                                   DeviceContext renamed = access.context(20);
                                   moved = ReadMeasurement(renamed);
                               }),
              1u);
    EXPECT_EQ(written, 0);
    ASSERT_EQ(moved.outcome, MeasurementResult::Outcome::Values);
    // The pressure is still 10, which proves that the device at address 20 is the one that was at
    // 10.
    EXPECT_FLOAT_EQ(moved.pressure, 10);

    // The owner does not follow the move by itself: the new list makes it poll address 20 and drop
    // 10.
    owner.setDevices(listOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 20}));
    const size_t afterMove = recorder.count();
    ASSERT_TRUE(
        recorder.waitFor(answeredEach(listOf({1, 2, 3, 4, 5, 6, 7, 8, 9}), 2, afterMove), 20s));
    ASSERT_TRUE(recorder.waitFor(answeredEach({at(20)}, 2, afterMove), 20s));
    const Polls moves = PollsOf(recorder.polls(), at(20), true);
    EXPECT_FLOAT_EQ(moves.back().report.reading.pressure, 10);
    // Only device 1 is checked: the moved device reads 10 at address 20 and would fail this
    // comparison.
    expectOwnValues(PollsOf(recorder.polls(), at(1)));
}

TEST(LineOwner, SearchInTheBackgroundLetsThePollsIn) {
    SimProcess sim({answering(1), answering(2), answering(3), silent(4),
                    "addr=100,id=Far,behaviour=fixed,temperature=20,pressure=100"},
                   kPaced);
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(openLine(sim));
    const std::vector<PolledDevice> polled = listOf({1, 2, 3, 4});
    owner.setDevices(polled);
    ASSERT_TRUE(recorder.waitFor(answeredEach(listOf({1, 2, 3}), 1), 20s));

    struct Search {
        Clock::time_point start, end;
        std::set<int> found;
        // Starts as Abandoned, so only QuickSearch's own return value can make it Completed.
        QuickSearchEnd how = QuickSearchEnd::Abandoned;
    };
    auto result = std::make_shared<std::promise<Search>>();
    std::future<Search> searched = result->get_future();
    owner.background([result](LineAccess& line) {
        Search search;
        search.start = Clock::now();
        // The third argument tells the search when to give up, hence the negation: yieldToPolls
        // returns false once the owner is stopping. It is also the point where due polls get the
        // line, so the search must keep calling it between probes.
        search.how = QuickSearch(
            *line.port(), QuickSearchOptions{}, [&line] { return !line.yieldToPolls(); },
            [&](const QuickSearchStep& step) {
                if (step.probe.outcome == ProbeResult::Outcome::Identified) {
                    search.found.insert(step.address);
                }
                return true;
            });
        search.end = Clock::now();
        result->set_value(search);
    });
    ASSERT_EQ(searched.wait_for(120s), std::future_status::ready);
    const Search search = searched.get();
    EXPECT_EQ(search.how, QuickSearchEnd::Completed);
    // Device 4 is polled but silent, so it is not found. Device 100 is on no polling list, so only
    // the search itself can have reached it.
    EXPECT_EQ(search.found, (std::set<int>{1, 2, 3, 100}));

    const Polls polls = recorder.polls();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(search.end - search.start);
    // Probing 247 addresses takes many seconds at this rate.
    EXPECT_GE(seconds, 8s);
    for (int device : {1, 2, 3}) {
        size_t during = 0;
        for (const PollRecorder::Poll& poll : PollsOf(polls, at(device), true)) {
            during += poll.at >= search.start && poll.at <= search.end ? 1 : 0;
        }
        // The seconds are rounded down and two answers may be missing: a search of 30.9 s needs at
        // least 28 answers from each device.
        EXPECT_GE(during + 2, static_cast<size_t>(seconds.count())) << device;
        // The count alone would accept a long hole made up for by quick polls, so the longest wait
        // is bounded too.
        EXPECT_LE(longestGap(polls, at(device), search.start, search.end), 3s) << device;
    }
    expectOwnValues(polls);
}

// Eight devices at 1200 bit/s take longer than the period to poll, so a poll
// is always due: a background task still gets the line after one round.
TEST(LineOwner, BackgroundTaskWaitsOneRoundOfPollsAtMost) {
    constexpr uint32_t kSlow = 1200;
    std::vector<std::string> line;
    for (int a = 1; a <= 8; ++a) {
        line.push_back(answering(a));
    }
    SimProcess sim(line, {.baud = kSlow, .pace = true});
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(OpenSerialPort(sim.port(), LineSettings{.baudRate = kSlow}));
    const std::vector<PolledDevice> eight = listOf({1, 2, 3, 4, 5, 6, 7, 8});
    owner.setDevices(eight);
    ASSERT_TRUE(recorder.waitFor(answeredEach(eight, 1), 30s));

    // Run twice, so that the second task shows the polling took up its rounds again and still gave
    // way.
    for (int k = 0; k < 2; ++k) {
        MeasurementResult read;
        // Nine polls at most: a round of eight, plus the one under way at the hand-in. A
        // background task that waited for an idle line would never start here.
        EXPECT_LE(taskWhilePolling(
                      owner, recorder,
                      [&](LineAccess& access) {
                          DeviceContext device = access.context(3);
                          read = ReadMeasurement(device);
                      },
                      Queue::Background),
                  eight.size() + 1)
            << "task " << k;
        EXPECT_EQ(read.outcome, MeasurementResult::Outcome::Values);
        EXPECT_FLOAT_EQ(read.pressure, 3);
    }
    expectOwnValues(recorder.polls());
}

TEST(LineOwner, ClosingThePortMidTransactionEndsItsPolls) {
    SimProcess sim({answering(1), silent(2)}, kPaced);
    SerialPortPtr port = openLine(sim);
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(port);
    owner.setDevices(listOf({1, 2}));
    // Device 2 must have been polled, but it never answers, so for it any poll will do, while
    // device 1 needs answers.
    ASSERT_TRUE(recorder.waitFor(
        [](const Polls& polls) {
            return PollsOf(polls, at(1), true).size() >= 2 && !PollsOf(polls, at(2)).empty();
        },
        20s));

    // While the silent device's time-out runs.
    const int asked = sim.requestCount(2, 0x04);
    // One more request seen by the simulator means the owner is now waiting for a reply that will
    // not come, so the close falls inside that transaction.
    ASSERT_TRUE(sim.waitForRequests(2, 0x04, asked + 1, 20s));
    const size_t beforeClose = recorder.count();
    port->close();
    // Longer than the polling period, so the cut-off poll and any that followed it would have been
    // told by now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder.count(), beforeClose) << "a poll was told after the close";
    EXPECT_EQ(recorder.lost(), 0);

    // Another port on the same line: polling again.
    port = openLine(sim);
    owner.setPort(port);
    ASSERT_TRUE(recorder.waitFor(answeredEach({at(1)}, 2, beforeClose), 20s));
    // A new port starts the counts again.
    const Polls after = PollsOf(recorder.polls(), at(1), true);
    // Device 1 had at least two answers on the first port and two more on this one, so a count
    // carried over would be at least four. Three leaves room for an answer that comes in just
    // after the wait.
    EXPECT_LE(after.back().report.answers, 3u);

    // Stopping while the silent device's time-out runs again.
    const int again = sim.requestCount(2, 0x04);
    ASSERT_TRUE(sim.waitForRequests(2, 0x04, again + 1, 20s));
    port->close();
    const auto start = Clock::now();
    owner.stop();
    // The owner may be in the middle of a time-out on a closed port; stopping must not hang on it.
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(LineOwner, EachDeviceIsPolledAtItsOwnRate) {
    SimProcess sim({answering(1), answering(2, ",baud=19200"), answering(3, ",baud=4800")}, kPaced);
    const SerialPortPtr port = openLine(sim);
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(port);
    // Device 2 listed once more at a rate it does not hear.
    owner.setDevices({at(1), at(2, 19200), at(3, 4800), at(2, 4800)});
    ASSERT_TRUE(recorder.waitFor(
        [](const Polls& polls) {
            // The entry at the wrong rate is counted by polls made, as waiting for answers from it
            // would never end.
            return answeredEach({at(1), at(2, 19200), at(3, 4800)}, 3)(polls) &&
                   PollsOf(polls, at(2, 4800)).size() >= 3;
        },
        30s));
    EXPECT_TRUE(PollsOf(recorder.polls(), at(2, 4800), true).empty());
    expectOwnValues(recorder.polls());

    // A task starts at the port's own rate and may set another.
    struct Seen {
        uint32_t baud = 0;
        MeasurementResult atOwnRate, atDevicesRate;
    };
    const Seen seen = runCommand<Seen>(owner, [&](LineAccess& line) {
        Seen s;
        s.baud = line.port()->lineSettings().baudRate;
        // Made before the rate changes and used on both sides of setRate: the context follows the
        // line's current rate, so the first read gets no answer and the second one does.
        DeviceContext device = line.context(2);
        s.atOwnRate = ReadMeasurement(device);
        line.setRate(19200);
        s.atDevicesRate = ReadMeasurement(device);
        // Let go of the port while it is at the device's rate.
        owner.setPort(nullptr);
        return s;
    });
    EXPECT_EQ(seen.baud, kRate);
    EXPECT_EQ(seen.atOwnRate.outcome, MeasurementResult::Outcome::NoAnswer);
    EXPECT_EQ(seen.atDevicesRate.outcome, MeasurementResult::Outcome::Values);
    // Once the owner has taken the change, the port is back at its own rate.
    runCommand<int>(owner, [](LineAccess&) { return 0; });
    EXPECT_EQ(port->lineSettings().baudRate, kRate);

    // And so after a stop.
    owner.setPort(port);
    ASSERT_TRUE(recorder.waitFor(
        [&, before = recorder.count()](const Polls& polls) {
            return PollsOf(Polls(polls.begin() + static_cast<std::ptrdiff_t>(before), polls.end()),
                           at(3, 4800), true)
                       .size() >= 1;
        },
        20s));
    // A poll at 4800 has just been made, so the port may be at a device's rate when the stop
    // comes; it must be put back all the same.
    owner.stop();
    EXPECT_EQ(port->lineSettings().baudRate, kRate);
}

TEST(LineOwner, TasksWithoutAPortFailAtOnce) {
    PollRecorder recorder;
    LineOwner owner(recorder);
    const auto outcome = runCommand<int>(owner, [](LineAccess& line) {
        // Without a port set, a task still gets a port object, but a closed one. Tasks can
        // therefore use it without a null check, and the transactions on it end as NoAnswer.
        if (!line.port() || line.port()->isOpen()) {
            return -1;
        }
        DeviceContext device = line.context(1);
        const bool silent = ReadMeasurement(device).outcome == MeasurementResult::Outcome::NoAnswer;
        const bool unanswered =
            ProbeDevice(*line.port(), 1).outcome == ProbeResult::Outcome::NoAnswer;
        // yieldToPolls returns false here, so a background loop built on it would end by itself.
        // The result is 1 only if all three hold, and -1 marks a missing or open port.
        return silent && unanswered && !line.yieldToPolls() ? 1 : 0;
    });
    EXPECT_EQ(outcome, 1);
}

// Whoever waits on a task's result gets one, also when the owner stops first.
TEST(LineOwner, TasksHandedInBeforeTheStopStillRun) {
    SimProcess sim({answering(1)}, kPaced);
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(openLine(sim));
    owner.setDevices(listOf({1}));

    // A search that goes on until the owner stops, and one queued behind it.
    std::promise<void> searching;
    std::future<void> started = searching.get_future();
    owner.background([&searching](LineAccess& line) {
        searching.set_value();
        // Keeps the background queue occupied until the owner stops, so the second task cannot
        // start before stop() is called.
        while (line.yieldToPolls()) {
            std::this_thread::sleep_for(5ms);
        }
    });
    auto queued = std::make_shared<std::promise<bool>>();
    std::future<bool> ran = queued->get_future();
    owner.background(
        [queued](LineAccess& line) { queued->set_value(line.port() && !line.port()->isOpen()); });
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
    owner.stop();
    // A wait of zero, because stop() itself has to run what is queued before it returns. A task
    // left to run later would fail here.
    ASSERT_EQ(ran.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(ran.get()) << "run with the port still open";
}

}  // namespace
