// Two devices that would share a key get one each, at a real broker.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "collector/BrokerProcess.h"
#include "collector/CollectorSetup.h"
#include "collector/JournalSamples.h"
#include "collector/TestSubscriber.h"
#include "recording/DeviceJournals.h"
#include "recording/JournalIo.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 120s;

// The payloads of each <key>/state topic of collector "test".
std::map<std::string, std::vector<std::string>> statesOf(
    const std::vector<TestSubscriber::Message>& messages) {
    // Topics of a collector with another name, such as vorn/other/, do not match and are left out.
    const std::string head = "vorn/test/";
    std::map<std::string, std::vector<std::string>> states;
    for (const auto& m : messages) {
        if (m.topic.starts_with(head) && m.topic.ends_with("/state")) {
            // The 6 is the length of "/state", so vorn/test/sn4321/state gives the key sn4321. The
            // first message of a key creates its list.
            states[m.topic.substr(head.size(), m.topic.size() - head.size() - 6)].push_back(
                m.payload);
        }
    }
    return states;
}

bool atLeast(const std::map<std::string, std::vector<std::string>>& states,
             const std::vector<std::string>& keys, size_t n) {
    for (const std::string& key : keys) {
        const auto found = states.find(key);
        // A key with no message yet counts as not there, so the waits go on until every key has
        // its n states.
        if (found == states.end() || found->second.size() < n) {
            return false;
        }
    }
    return true;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is in "aaa"
// twice.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

// A factory's serial number left on two transmitters of one line.
TEST(CollectorKeys, OneSerialNumberTwiceGivesTwoRecordings) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    // With the serial the same, the fixed pressures 111 and 222 are what tells the two devices
    // apart in the recordings.
    SimProcess sim({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11",
                    "addr=2,serial=4321,behaviour=fixed,pressure=222,temperature=22"});
    ScratchFolder scratch;
    BackgroundProgram collector(COLLECTOR_PATH,
                                {"--config", configFile(scratch, broker, {{"east", sim.port()}})});
    // The first device keeps the plain key; the second gets its line and address added: sn4321,
    // then -east, then -a2.
    const std::vector<std::string> keys = {"sn4321", "sn4321-east-a2"};
    ASSERT_TRUE(
        subscriber.waitFor([&](const auto& m) { return atLeast(statesOf(m), keys, 4); }, kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    const auto states = statesOf(subscriber.messages());
    // Exactly two keys: no sample may have gone out under a third one, such as an address key.
    EXPECT_EQ(states.size(), 2u);
    for (const std::string& payload : states.at("sn4321")) {
        EXPECT_EQ(jsonField(payload, "address"), "1") << payload;
        EXPECT_EQ(jsonField(payload, "pressure"), "111") << payload;
    }
    for (const std::string& payload : states.at("sn4321-east-a2")) {
        EXPECT_EQ(jsonField(payload, "address"), "2") << payload;
        EXPECT_EQ(jsonField(payload, "pressure"), "222") << payload;
        // Only the key is changed to keep the two apart; the payload still gives the serial the
        // device itself reports.
        EXPECT_EQ(jsonField(payload, "serial"), "4321") << payload;
    }
    for (size_t k = 0; k < keys.size(); ++k) {
        const std::vector<JournalSample> journal = journalOf(scratch.file("journal"), keys[k]);
        ASSERT_FALSE(journal.empty()) << keys[k];
        for (const JournalSample& s : journal) {
            // The keys stand in order of address, so index 0 belongs to address 1 and index 1 to
            // address 2. A mixed-up journal would show the other address.
            EXPECT_EQ(s.address, k + 1) << keys[k];
        }
    }
    // The clash is to be told once, not again with each sample, hence the exact count.
    EXPECT_EQ(occurrences(collector.err(),
                          "vorn-collector: [line east] device 2: sn4321 is "
                          "already device 1 of line east; recorded as "
                          "sn4321-east-a2\n"),
              1u)
        << collector.err();
}

// Serial-less devices at one address, each on its own line.
TEST(CollectorKeys, OneAddressOnTwoLinesGivesTwoRecordings) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    // A silent device never tells a serial, so its key falls back to the address, and addr1 comes
    // up on both lines. The devices at address 2 have serials of their own and must not clash.
    SimProcess east({"addr=1,behaviour=silent", "addr=2,serial=502"});
    SimProcess west({"addr=1,behaviour=silent", "addr=2,serial=602"});
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH,
        {"--config", configFile(scratch, broker, {{"east", east.port()}, {"запад", west.port()}})});
    // A name that is not ASCII still gives a file name and a topic level of ASCII.
    const std::string westKey = "addr1-_D0_B7_D0_B0_D0_BF_D0_B0_D0_B4-a1";
    const std::vector<std::string> keys = {"addr1", westKey, "sn502", "sn602"};
    ASSERT_TRUE(
        subscriber.waitFor([&](const auto& m) { return atLeast(statesOf(m), keys, 2); }, kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    EXPECT_EQ(statesOf(subscriber.messages()).size(), 4u);
    EXPECT_FALSE(journalOf(scratch.file("journal"), "addr1").empty());
    EXPECT_FALSE(journalOf(scratch.file("journal"), westKey).empty());
    // The log keeps the line's name as written in the configuration; only the key is put into
    // ASCII.
    EXPECT_EQ(occurrences(collector.err(),
                          "vorn-collector: [line запад] device 1: addr1 is "
                          "already device 1 of line east; recorded as " +
                              westKey + "\n"),
              1u)
        << collector.err();
    // The shorter text would also match a clash reported for any other device, so this count shows
    // there was just the one.
    EXPECT_EQ(occurrences(collector.err(), "is already device"), 1u) << collector.err();
}

// The payloads of topic `topic`.
std::vector<std::string> payloadsOf(const std::vector<TestSubscriber::Message>& messages,
                                    const std::string& topic) {
    std::vector<std::string> payloads;
    for (const auto& m : messages) {
        if (m.topic == topic) {
            payloads.push_back(m.payload);
        }
    }
    return payloads;
}

// Silent while the collector starts: recorded by its address until it
// answers, then under its serial number, with the answer that told it.
TEST(CollectorKeys, ADeviceSilentAtStartTakesItsSerialNumberOnceItAnswers) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11"});
    // Set before the collector starts, so that its very first question already goes unanswered.
    sim.setFault(1, "silent");
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH, {"--config", configFile(scratch, broker, {{"east", sim.port()}}, "1")});
    // Three states under the address key show that the silent device is being recorded before it
    // is allowed to answer.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return atLeast(statesOf(m), {"addr1"}, 3); }, kLong))
        << collector.err();
    sim.setFault(1, "none");
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return atLeast(statesOf(m), {"sn4321"}, 3); }, kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    for (const JournalSample& s : journalOf(scratch.file("journal"), "addr1")) {
        // No reading may be under the address key: the first answer already belongs to the serial
        // number.
        EXPECT_EQ(s.pressure, NO_VALUE) << s.sequence;
    }
    const std::vector<JournalSample> known = journalOf(scratch.file("journal"), "sn4321");
    ASSERT_FALSE(known.empty());
    // The first sample under the new key has to be a real reading. A missing value here would mean
    // that the answer which told the serial was lost or went to the old key.
    EXPECT_EQ(known.front().pressure, 111.0f);
    const auto states = statesOf(subscriber.messages());
    for (const std::string& payload : states.at("sn4321")) {
        EXPECT_EQ(jsonField(payload, "serial"), "4321") << payload;
    }
    EXPECT_EQ(occurrences(collector.err(),
                          "vorn-collector: [line east] device 1: serial number 4321 (none was "
                          "read before); recorded as sn4321 from now on\n"),
              1u)
        << collector.err();
}

// Another transmitter put in while the adapter was out: its samples are its
// own from its first answer, and the one it replaced goes offline.
TEST(CollectorKeys, ADeviceSwappedWhileThePortWasAwayGetsItsOwnRecording) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11"},
                   {.link = true});
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH, {"--config", configFile(scratch, broker, {{"east", sim.port()}}, "1")});
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return atLeast(statesOf(m), {"sn4321"}, 2); }, kLong))
        << collector.err();
    sim.unplug();
    // The serial is changed only once the collector has noticed the loss, so the swap falls wholly
    // within the time the port is away.
    ASSERT_TRUE(waitUntil(
        [&] { return collector.err().find("the port is gone") != std::string::npos; }, kLong))
        << collector.err();
    sim.setSerial(1, 9999);
    // Taken before the port comes back, so answers of the new device cannot be earlier than this.
    const auto swapped = std::chrono::system_clock::now();
    sim.replug();
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return atLeast(statesOf(m), {"sn9999"}, 3); }, kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    // Samples are compared by whole seconds, so the time is rounded down too: a swap at 10.7 s
    // becomes 10, and an answer of the old device at 10.2 s, stored as 10, still passes the "not
    // later" check below.
    const int64_t swappedUtc =
        std::chrono::floor<std::chrono::seconds>(swapped).time_since_epoch().count();
    // While the port was away nobody could tell the swap: those samples say
    // port lost under the old key. No answer after the swap is the old one's.
    for (const JournalSample& s : journalOf(scratch.file("journal"), "sn4321")) {
        if (s.outcome != SampleOutcome::PortLost) {
            EXPECT_LE(s.utcSeconds, swappedUtc) << s.sequence;
        }
    }
    for (const JournalSample& s : journalOf(scratch.file("journal"), "sn9999")) {
        // Here the sample's device field is the serial number, so each sample under the new key
        // must come from the new transmitter.
        EXPECT_EQ(s.device, 9999) << s.sequence;
    }
    const std::vector<std::string> gone =
        payloadsOf(subscriber.messages(), "vorn/test/sn4321/availability");
    ASSERT_FALSE(gone.empty());
    // Only the last message counts, since the old key may have been announced differently while
    // its device was still there.
    EXPECT_EQ(gone.back(), "offline");
    EXPECT_EQ(occurrences(collector.err(),
                          "vorn-collector: [line east] device 1: serial number "
                          "9999 (was 4321); recorded as sn9999 from now on\n"),
              1u)
        << collector.err();
}

// Two collectors pointed at one journals' folder: the second uses nothing of
// a journal the first writes, and says so once.
TEST(CollectorKeys, AJournalHeldByAnotherCollectorIsLeftToIt) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    // Both simulators offer serial 4321, but with pressures 111 and 222, so a sample in the shared
    // journal shows which collector wrote it.
    SimProcess first({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11"});
    SimProcess second({"addr=1,serial=4321,behaviour=fixed,pressure=222,temperature=22",
                       "addr=2,serial=77,behaviour=fixed,pressure=333,temperature=33"});
    ScratchFolder scratch;
    const std::string journal = scratch.file("journal");
    // The two runs share the broker and the journal folder and differ in port and name; the name
    // keeps their topics apart as vorn/test/ and vorn/other/.
    auto args = [&](const std::string& port, const std::string& name) {
        return std::vector<std::string>{"--broker",
                                        broker.url(),
                                        "--user",
                                        broker.options().user,
                                        "--password-file",
                                        broker.passwordFile(),
                                        "--line",
                                        port,
                                        "--journal",
                                        journal,
                                        "--name",
                                        name,
                                        "--device",
                                        "1",
                                        "2"};
    };
    BackgroundProgram one(COLLECTOR_PATH, args(first.port(), "test"));
    // The first collector must be recording sn4321 before the second starts, otherwise either of
    // them could get hold of the journal.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return atLeast(statesOf(m), {"sn4321"}, 2); }, kLong))
        << one.err();
    BackgroundProgram two(COLLECTOR_PATH, args(second.port(), "other"));
    // The second one's own device goes on as ever.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            // The topics are searched directly because statesOf looks only at the collector named
            // test.
            for (const auto& message : m) {
                if (message.topic == "vorn/other/sn77/state") {
                    return true;
                }
            }
            return false;
        },
        kLong))
        << two.err();
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return atLeast(statesOf(m), {"sn4321"}, 6); }, kLong));
    // The second is stopped first, so that it never runs at a time when the first has let go of
    // the journal.
    EXPECT_EQ(two.stop(SIGTERM), 0);
    EXPECT_EQ(one.stop(SIGTERM), 0);

    for (const auto& m : subscriber.messages()) {
        // The prefix covers every kind of topic under that key, not just the states.
        EXPECT_FALSE(m.topic.starts_with("vorn/other/sn4321")) << m.topic;
    }
    for (const JournalSample& s : journalOf(journal, "sn4321")) {
        // A sample without a value is allowed, as a poll may go unanswered; a pressure of 222
        // would have come from the second collector.
        EXPECT_TRUE(isNoValue(s.pressure) || s.pressure == 111.0f) << s.pressure;
    }
    // The line was given on the command line without a name, and the log calls it line1.
    EXPECT_EQ(occurrences(two.err(),
                          "vorn-collector: [line line1] device 1: journal sn4321 is in "
                          "use by another process; not recorded nor published here\n"),
              1u)
        << two.err();
    EXPECT_EQ(occurrences(one.err(), "in use by another process"), 0u) << one.err();
}

// The log is English throughout: a port that will not open is told in the
// collector's own words, with the system's, and no Russian from below.
TEST(CollectorKeys, APortThatWillNotOpenIsLoggedInEnglish) {
    BrokerProcess broker({});
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH,
        {"--config", configFile(scratch, broker, {{"east", "/dev/vorn-no-such-port"}})});
    // The text in brackets is the system's own message for a missing file; the rest is the
    // collector's. The whole line is compared, so wording from elsewhere within it would fail the
    // test.
    const std::string line =
        "vorn-collector: [line east] /dev/vorn-no-such-port: cannot open the port: no such "
        "port (No such file or directory); trying again every second\n";
    ASSERT_TRUE(waitUntil([&] { return collector.err().find(line) != std::string::npos; }, kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    // Counted after the end, so that retries made up to then are seen not to log the same line
    // again.
    EXPECT_EQ(occurrences(collector.err(), line), 1u) << collector.err();
}
