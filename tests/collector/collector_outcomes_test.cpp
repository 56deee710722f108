// What came instead of a value reaches the journal and the broker: an
// exception with its code, another device's reply, a port that is away.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "collector/BrokerProcess.h"
#include "collector/CollectorSetup.h"
#include "collector/JournalSamples.h"
#include "collector/TestSubscriber.h"
#include "recording/DeviceJournals.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;

// Limit of one wait. Each wait ends as soon as its condition holds, so a long limit costs time
// only when a test is about to fail.
constexpr auto kLong = 120s;

// The payloads of vorn/test/<key>/state, in the order they came.
std::vector<std::string> statesOf(const std::vector<TestSubscriber::Message>& messages,
                                  const std::string& key) {
    std::vector<std::string> payloads;
    for (const auto& m : messages) {
        // The whole topic is compared, so availability messages stay out, and so do keys that only
        // begin alike, such as addr20 when addr2 is asked for.
        if (m.topic == "vorn/test/" + key + "/state") {
            payloads.push_back(m.payload);
        }
    }
    return payloads;
}

// Judges by the state field inside the payload. jsonField hands back text, which is why numbers
// and null are compared as strings further down.
size_t countState(const std::vector<std::string>& payloads, const std::string& state) {
    return static_cast<size_t>(std::count_if(payloads.begin(), payloads.end(), [&](const auto& p) {
        return jsonField(p, "state") == state;
    }));
}

}  // namespace

TEST(CollectorOutcomes, AnExceptionAndAnotherDevicesReplyAreKeptAndSent) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    // The subscription has to stand before the collector starts, or the first states could pass
    // unseen.
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    // Three devices on one simulated line. Address 1 has a serial number, so its key is sn4321;
    // the other two are known by address, as addr2 and addr3.
    SimProcess sim({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11",
                    "addr=2,behaviour=exception", "addr=3,fault=other-address"});
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH,
        {"--config", configFile(scratch, broker, {{"east", sim.port()}}, "1, 2, 3")});
    // Two of each are awaited, so an exception or a foreign reply must not end the polling of its
    // device, and the healthy neighbour must go on answering between them.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            return countState(statesOf(m, "addr2"), "exception") >= 2 &&
                   countState(statesOf(m, "addr3"), "foreign_reply") >= 2 &&
                   countState(statesOf(m, "sn4321"), "ok") >= 2;
        },
        kLong))
        << collector.err();
    // The process ends before the journals are read, so nothing is appended during the checks.
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    // Goes over all the payloads received, not just the two awaited: a single poll of this device
    // reported under another state fails the test.
    for (const std::string& payload : statesOf(subscriber.messages(), "addr2")) {
        EXPECT_EQ(jsonField(payload, "state"), "exception") << payload;
        EXPECT_EQ(jsonField(payload, "exception_code"), "4") << payload;
        // The same poll is told in two forms: a JSON null at the broker, NO_VALUE in the journal.
        EXPECT_EQ(jsonField(payload, "pressure"), "null") << payload;
    }
    for (const std::string& payload : statesOf(subscriber.messages(), "addr3")) {
        EXPECT_EQ(jsonField(payload, "state"), "foreign_reply") << payload;
        EXPECT_EQ(jsonField(payload, "exception_code"), "") << payload;
    }
    const std::vector<JournalSample> refused = journalOf(scratch.file("journal"), "addr2");
    // Without this an empty journal would let the loop below pass with nothing checked.
    ASSERT_FALSE(refused.empty());
    for (const JournalSample& s : refused) {
        EXPECT_EQ(s.outcome, SampleOutcome::Exception) << s.sequence;
        EXPECT_EQ(s.exceptionCode, 4) << s.sequence;
        EXPECT_EQ(s.pressure, NO_VALUE) << s.sequence;
    }
    const std::vector<JournalSample> foreign = journalOf(scratch.file("journal"), "addr3");
    ASSERT_FALSE(foreign.empty());
    for (const JournalSample& s : foreign) {
        EXPECT_EQ(s.outcome, SampleOutcome::ForeignReply) << s.sequence;
    }
}

// The adapter pulled: each device gets a port_lost sample a period until it
// is back, in the journal and at the broker, between the answers around it.
TEST(CollectorOutcomes, APortAwayGivesAPortLostSampleEachPeriod) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    // The port's name is given to the collector once, in its configuration, so after replug the
    // port must come back under that same name.
    SimProcess sim({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11",
                    "addr=2,serial=4322,behaviour=fixed,pressure=222,temperature=22"},
                   {.link = true});
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH, {"--config", configFile(scratch, broker, {{"east", sim.port()}}, "1, 2")});
    const std::vector<std::string> keys = {"sn4321", "sn4322"};
    // Makes a condition for waitFor: every key has at least n payloads of the state, so one quick
    // device cannot stand in for the other. The state and n are copied because the inner lambda
    // outlives this call; keys lives as long as the test.
    auto each = [&](const std::string& state, size_t n) {
        return [&, state, n](const auto& m) {
            return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
                return countState(statesOf(m, key), state) >= n;
            });
        };
    };
    ASSERT_TRUE(subscriber.waitFor(each("ok", 2), kLong)) << collector.err();
    sim.unplug();
    // Three lost samples give at least two gaps to measure below.
    ASSERT_TRUE(subscriber.waitFor(each("port_lost", 3), kLong)) << collector.err();
    sim.replug();
    // Answers from before the unplugging must not satisfy the next wait. With 2 counted here, it
    // ends only at 4.
    const size_t okBefore = countState(statesOf(subscriber.messages(), "sn4321"), "ok");
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return countState(statesOf(m, "sn4321"), "ok") >= okBefore + 2; },
        kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const std::vector<JournalSample> journal = journalOf(scratch.file("journal"), key);
        // Answers, then only port_lost samples a period apart, then answers.
        std::string runs;
        // Folds equal neighbours into one letter: the outcomes A A L L L A become ALA. Any other
        // outcome adds a question mark, so a no-answer while the port is away would give AL?LA or
        // the like and fail.
        for (const JournalSample& s : journal) {
            const char c = s.outcome == SampleOutcome::PortLost   ? 'L'
                           : s.outcome == SampleOutcome::Answered ? 'A'
                                                                  : '?';
            if (runs.empty() || runs.back() != c) {
                runs += c;
            }
        }
        EXPECT_EQ(runs, "ALA");
        std::vector<JournalSample> lost;
        std::copy_if(journal.begin(), journal.end(), std::back_inserter(lost),
                     [](const JournalSample& s) { return s.outcome == SampleOutcome::PortLost; });
        ASSERT_GE(lost.size(), 3u);
        for (size_t k = 0; k < lost.size(); ++k) {
            EXPECT_EQ(lost[k].pressure, NO_VALUE);
            EXPECT_EQ(lost[k].temperature, NO_VALUE);
            // Though nothing was read from it, the lost sample still says which device it belongs
            // to.
            EXPECT_NE(lost[k].device, 0);
            if (k > 0) {
                // The gap in milliseconds; the millisecond part may be negative. From 10 s 900 ms
                // to 12 s 100 ms it is 2000 + 100 - 900 = 1200, which is off the grid, as 1200 %
                // 1000 is 200.
                const int64_t gap = (lost[k].utcSeconds - lost[k - 1].utcSeconds) * 1000 +
                                    lost[k].milliseconds - lost[k - 1].milliseconds;
                // On the period's grid: a whole number of periods apart.
                EXPECT_EQ(gap % 1000, 0) << "sample " << k;
                // A gap of 0 passes the remainder check too, so two samples of the same moment are
                // caught here. A gap of 2000 is accepted.
                EXPECT_GE(gap, 1000) << "sample " << k;
            }
        }
    }
}
