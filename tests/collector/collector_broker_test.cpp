// The real vorn-collector against vorn-sim and Debian's mosquitto.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "collector/BrokerProcess.h"
#include "collector/CollectorSetup.h"
#include "collector/JournalSamples.h"
#include "collector/TestSubscriber.h"
#include "mqtt/AckedPositions.h"
#include "mqtt/SamplePayload.h"
#include "recording/DeviceJournals.h"
#include "recording/JournalIo.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;

// Generous: a slow, busy machine must pass.
constexpr auto kLong = 120s;
// A whole backlog sent again, as slow as a sanitizer's build on a busy machine may be.
constexpr auto kReplay = 480s;

// The order counts: entry k has address k + 1 and serial 4321 + k, and the tests work out the
// expected values from k that way. Entry 2, for example, is address 3 with serial 4323.
const std::vector<std::string> kFourDevices = {
    "addr=1,model=1008,serial=4321", "addr=2,model=1008,serial=4322",
    "addr=3,model=2010,serial=4323", "addr=4,model=2010,serial=4324"};
// In the same order as kFourDevices: a journal key here is "sn" and the serial number.
const std::vector<std::string> kFourKeys = {"sn4321", "sn4322", "sn4323", "sn4324"};

// The sequence number is taken out of the payload for ordering and lookup; the payload stays
// whole, so that the other fields can be checked later.
struct Received {
    uint64_t sequence = 0;
    std::string payload;
};

// Each device's samples as they arrived, by journal key.
std::map<std::string, std::vector<Received>> samplesOf(
    const std::vector<TestSubscriber::Message>& messages, const std::string& collector) {
    const std::string head = "vorn/" + collector + "/";
    std::map<std::string, std::vector<Received>> samples;
    for (const auto& m : messages) {
        // Availability and status messages, and those of other collectors, are passed over here;
        // their payloads have no sequence to parse.
        if (!m.topic.starts_with(head) || !m.topic.ends_with("/state")) {
            continue;
        }
        // The 6 is the length of "/state". For "vorn/test/sn4321/state", 22 characters with a head
        // of 10, this leaves 22 - 10 - 6 = 6 characters from position 10: "sn4321".
        const std::string key = m.topic.substr(head.size(), m.topic.size() - head.size() - 6);
        // A payload without a sequence gives stoull an empty text; it throws, and the test fails
        // instead of counting a broken sample.
        samples[key].push_back({std::stoull(jsonField(m.payload, "sequence")), m.payload});
    }
    return samples;
}

// The smallest number of samples that any of `keys` has, so waiting for fewestOf(...) >= 5 waits
// for the slowest device. A key with no samples yet counts as 0, which keeps the wait going until
// every device has been heard.
size_t fewestOf(const std::map<std::string, std::vector<Received>>& samples,
                const std::vector<std::string>& keys) {
    size_t fewest = SIZE_MAX;
    for (const std::string& key : keys) {
        const auto found = samples.find(key);
        fewest = std::min(fewest, found == samples.end() ? 0 : found->second.size());
    }
    return fewest;
}

std::string floatText(float value) {
    char text[32];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // float. It adds no terminating zero, hence the string is built up to `end`.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

// A number as the payload promises it: a text that reads back as the same
// float, and none longer than the shortest one. Where two texts of that
// length read back alike, either will do.
::testing::AssertionResult isShortestTextOf(const std::string& text, float value) {
    float read = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    // The whole text must be used up: "101.5x" stops before the x and fails, and so does "null" or
    // an empty text, where no number is read at all.
    if (error != std::errc{} || end != text.data() + text.size() || read != value) {
        return ::testing::AssertionFailure()
               << text << " does not read back as " << floatText(value);
    }
    if (text.size() > floatText(value).size()) {
        return ::testing::AssertionFailure() << text << " is longer than " << floatText(value);
    }
    return ::testing::AssertionSuccess();
}

// Every journal sample up to the newest one received arrived, with its own
// values and time, the first time in sequence order; a second copy only later.
void expectEverySampleArrived(const std::string& folder, const std::string& key,
                              const std::vector<Received>& received, uint16_t serial,
                              uint8_t address) {
    SCOPED_TRACE(key);
    ASSERT_FALSE(received.empty());
    std::map<uint64_t, std::string> firstOf;
    uint64_t previous = 0;
    bool any = false;
    // Looks at first copies only, as QoS 1 may deliver a message twice. Sequences 5, 6, 7, 6, 7, 8
    // pass, since the second 6 and 7 are skipped; 5, 7, 6 fails, since 6 is new but below 7.
    for (const Received& r : received) {
        if (firstOf.count(r.sequence)) {
            continue;
        }
        // The first sample has no predecessor. Comparing it with the initial 0 would wrongly fail
        // a sequence that begins at 0.
        if (any) {
            EXPECT_GT(r.sequence, previous) << "out of order: " << r.payload;
        }
        previous = r.sequence;
        any = true;
        firstOf[r.sequence] = r.payload;
    }
    const std::vector<JournalSample> journal = journalOf(folder, key);
    ASSERT_FALSE(journal.empty());
    const uint64_t newest = firstOf.rbegin()->first;
    size_t checked = 0;
    for (const JournalSample& s : journal) {
        // The journal can be ahead of the broker: samples recorded just before the collector ended
        // need not have been sent. It is read oldest first, so the rest is newer still.
        if (s.sequence > newest) {
            break;
        }
        const auto found = firstOf.find(s.sequence);
        // An ASSERT returns from this function only; the calling test goes on with its next
        // device, and SCOPED_TRACE tells which key failed.
        ASSERT_NE(found, firstOf.end()) << "sample " << s.sequence << " never arrived";
        const std::string& json = found->second;
        EXPECT_EQ(jsonField(json, "time"), utcTimeText(s.utcSeconds * 1000 + s.milliseconds));
        EXPECT_EQ(jsonField(json, "address"), std::to_string(address));
        EXPECT_EQ(jsonField(json, "serial"), std::to_string(serial));
        // A sample without a pressure stands for a poll that gave no value. It must arrive as
        // well, with its own sequence and time, but with null in place of a number.
        if (s.pressure != NO_VALUE) {
            EXPECT_EQ(jsonField(json, "state"), "ok");
            EXPECT_TRUE(isShortestTextOf(jsonField(json, "pressure"), s.pressure));
            EXPECT_TRUE(isShortestTextOf(jsonField(json, "temperature"), s.temperature));
        } else {
            EXPECT_EQ(jsonField(json, "pressure"), "null");
        }
        ++checked;
    }
    // The other direction: each journal sample counted above was found among the received ones, so
    // equal counts mean that no sequence arrived which the journal does not hold.
    EXPECT_EQ(checked, firstOf.size());
}

// A collector given its settings on the command line, with user, password file and CA taken from
// the broker it is to reach. Tests that need a wrong password, a configuration file or more
// options start a BackgroundProgram themselves.
class CollectorRun {
  public:
    CollectorRun(const BrokerProcess& broker, const std::string& line, const std::string& journal,
                 const std::vector<std::string>& devices, const std::string& name = "test")
        : program_(COLLECTOR_PATH, argsFor(broker, line, journal, devices, name)) {}
    int stop(int signal) { return program_.stop(signal); }
    std::string err() const { return program_.err(); }
    pid_t pid() const { return program_.pid(); }

    // Static, because the constructor calls it before program_ exists, and so that a test can take
    // the same arguments and add to them.
    static std::vector<std::string> argsFor(const BrokerProcess& broker, const std::string& line,
                                            const std::string& journal,
                                            const std::vector<std::string>& devices,
                                            const std::string& name) {
        std::vector<std::string> args = {"--broker",        broker.url(),
                                         "--user",          broker.options().user,
                                         "--password-file", broker.passwordFile(),
                                         "--line",          line,
                                         "--journal",       journal,
                                         "--name",          name};
        if (broker.options().tls) {
            args.push_back("--ca-file");
            args.push_back(broker.caFile());
        }
        // One --device takes all the addresses that follow. It comes last, so an option appended
        // by a caller, such as --interval, ends the list.
        args.push_back("--device");
        args.insert(args.end(), devices.begin(), devices.end());
        return args;
    }

  private:
    BackgroundProgram program_;
};

// The broker's absence in the outage test; VORN_OUTAGE_SECONDS makes it longer.
std::chrono::seconds outageLength() {
    const char* text = std::getenv("VORN_OUTAGE_SECONDS");
    // Unset gives 20 seconds and "300" gives 300. A text that is no number makes atoi return 0,
    // which max raises to 1, so there is an outage in any case.
    return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : 20);
}

}  // namespace

TEST(CollectorBroker, EverySampleOfFourDevicesArrivesAsJson) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    // The subscription must stand before the collector starts, or the first samples could be
    // published while nobody is subscribed to them. The other tests with a subscriber wait here
    // for the same reason.
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim(kFourDevices);
    ScratchFolder journal;
    CollectorRun collector(broker, sim.port(), journal.path(), {"1", "2", "3", "4"});

    ASSERT_TRUE(subscriber.waitFor(
        [](const auto& m) { return fewestOf(samplesOf(m, "test"), kFourKeys) >= 5; }, kLong))
        << collector.err();
    // Stopped before the journal is read, so that the journal no longer grows while it is compared
    // with the messages.
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    const auto messages = subscriber.messages();
    const auto samples = samplesOf(messages, "test");
    for (size_t k = 0; k < kFourKeys.size(); ++k) {
        expectEverySampleArrived(journal.path(), kFourKeys[k], samples.at(kFourKeys[k]),
                                 static_cast<uint16_t>(4321 + k), static_cast<uint8_t>(k + 1));
    }
    // The third device is of the other model, so this shows that the model comes from the device
    // itself and is not the same text for all.
    const std::string& first = samples.at("sn4323").front().payload;
    EXPECT_EQ(jsonField(first, "model"), "2010");
    // Retained state: online while it ran, offline at its clean end.
    auto lastOn = [&messages](const std::string& topic) {
        std::string last;
        for (const auto& m : messages) {
            if (m.topic == topic) {
                last = m.payload;
            }
        }
        return last;
    };
    // It must be the very last message, not just one among them: the collector says that it is
    // offline after everything else it publishes. The topic is checked below.
    EXPECT_TRUE(subscriber.waitFor(
        [](const auto& m) { return !m.empty() && m.back().payload == "offline"; }, kLong));
    EXPECT_EQ(lastOn("vorn/test/sn4321/availability"), "online");
    EXPECT_EQ(subscriber.messages().back().topic, "vorn/test/status");
}

TEST(CollectorBroker, TheOutageGoesOutInOrderOnceTheBrokerIsBack) {
    BrokerProcess::Options options;
    options.persistence = true;  // the subscriber's session waits for it too
    BrokerProcess broker(options);
    auto subscriberOptions = subscriberFor(broker);
    // The fixed id turns the clean session off. With the broker's persistence, the subscription
    // and its undelivered messages outlive the broker's restart, so nothing is lost on the
    // subscriber's side and a gap must come from the collector.
    subscriberOptions.clientId = "outage-watcher";
    TestSubscriber subscriber(subscriberOptions);
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim(kFourDevices);
    ScratchFolder journal;
    CollectorRun collector(broker, sim.port(), journal.path(), {"1", "2", "3", "4"});
    ASSERT_TRUE(subscriber.waitFor(
        [](const auto& m) { return fewestOf(samplesOf(m, "test"), kFourKeys) >= 2; }, kLong))
        << collector.err();

    broker.stop();
    // Taken once the broker has ended, as `back` is taken once it accepts connections again.
    // Samples strictly between the two seconds belong to the outage; those in the seconds at its
    // edges are left out.
    const int64_t away = std::time(nullptr);
    std::this_thread::sleep_for(outageLength());  // the outage itself, not a wait for a result
    // The journal began empty, so its size tells how far the sequence has come. With 22 samples
    // recorded, the wait below asks each device for sequence 24 or more, which lies beyond the
    // outage and shows that live samples follow the backlog.
    const size_t recordedMeanwhile = journalOf(journal.path(), "sn4321").size();
    broker.start();
    const int64_t back = std::time(nullptr);

    // Everything recorded until a while after the broker came back arrives.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            const auto samples = samplesOf(m, "test");
            for (const std::string& key : kFourKeys) {
                const auto found = samples.find(key);
                if (found == samples.end() ||
                    std::stoll(jsonField(found->second.back().payload, "sequence")) <
                        static_cast<long long>(recordedMeanwhile) + 2) {
                    return false;
                }
            }
            return true;
        },
        kLong))
        << collector.err() << broker.log();
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    const auto samples = samplesOf(subscriber.messages(), "test");
    for (size_t k = 0; k < kFourKeys.size(); ++k) {
        expectEverySampleArrived(journal.path(), kFourKeys[k], samples.at(kFourKeys[k]),
                                 static_cast<uint16_t>(4321 + k), static_cast<uint8_t>(k + 1));
    }
    // The outage's samples came, with their own times.
    std::set<std::string> timesReceived;
    // Compared by time as well as by sequence: a collector that stamped the backlog with the time
    // of sending would deliver every sequence and still fail here.
    for (const Received& r : samples.at("sn4321")) {
        timesReceived.insert(jsonField(r.payload, "time"));
    }
    size_t duringOutage = 0;
    for (const JournalSample& s : journalOf(journal.path(), "sn4321")) {
        if (s.utcSeconds > away && s.utcSeconds < back && s.pressure != NO_VALUE) {
            ++duringOutage;
            EXPECT_TRUE(timesReceived.count(utcTimeText(s.utcSeconds * 1000 + s.milliseconds)))
                << "sample " << s.sequence;
        }
    }
    // Without this the loop could pass by finding no sample at all from the outage.
    EXPECT_GT(duringOutage, 0u);
}

TEST(CollectorBroker, AKilledCollectorGoesOnFromItsStoredPosition) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321", "addr=2,model=1008,serial=4322"});
    ScratchFolder journal;
    // A backlog from before: an hour of each device, in its own journal.
    constexpr uint64_t kBacklog = 20000;
    // One sample a second from a day ago: 20000 seconds end about eighteen hours before now, so
    // the times of the backlog and of the live samples do not overlap.
    const int64_t start = std::time(nullptr) - 86400;
    {
        // The block ends the DeviceJournals before the first collector opens the same folder.
        DeviceJournalsOptions options;
        options.folder = journal.path();
        DeviceJournals journals(options);
        for (uint64_t k = 0; k < kBacklog; ++k) {
            // The pressures run through 100 to 106 for one device and 200 to 204 for the other, so
            // samples of one could not pass for samples of the other.
            journals.append("sn4321", start + static_cast<int64_t>(k), 100.0f + k % 7, 20.5f, 4321,
                            1);
            journals.append("sn4322", start + static_cast<int64_t>(k), 200.0f + k % 5, 21.5f, 4322,
                            2);
        }
    }
    const std::vector<std::string> keys = {"sn4321", "sn4322"};
    std::map<std::string, uint64_t> storedAtKill;
    {
        CollectorRun first(broker, sim.port(), journal.path(), {"1", "2"});
        // Killed in the middle of the backlog, once a position has been stored.
        ASSERT_TRUE(waitUntil(
            [&] {
                return readAckedPosition(journal.path(), "sn4321") &&
                       readAckedPosition(journal.path(), "sn4322");
            },
            kLong))
            << first.err();
        // SIGKILL cannot be caught, so the collector has no chance to store a last position or say
        // goodbye. The status is 128 + 9 = 137, as a shell reports it.
        EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
        // Read only now that the process is dead and the positions cannot move any more.
        for (const std::string& key : keys) {
            storedAtKill[key] = *readAckedPosition(journal.path(), key);
        }
    }
    // The broker tells its last will.
    EXPECT_TRUE(subscriber.waitFor(
        [](const auto& m) {
            return std::any_of(m.begin(), m.end(), [](const TestSubscriber::Message& message) {
                return message.topic == "vorn/test/status" && message.payload == "offline";
            });
        },
        kLong));
    // What the broker acknowledged before the kill has reached the subscriber.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            const auto samples = samplesOf(m, "test");
            for (const std::string& key : keys) {
                const auto found = samples.find(key);
                // Waits until both devices have caught up with their stored positions. Otherwise a
                // sample acknowledged in the first run could arrive after the count below and look
                // as if the second run had sent it again.
                if (found == samples.end() || found->second.back().sequence < storedAtKill[key]) {
                    return false;
                }
            }
            return true;
        },
        kLong));
    // Splits the list of messages: from this index on they are taken as the second run's. A late
    // one of the first run does no harm, as it lies above the stored position and meets the same
    // condition.
    const size_t beforeRestart = subscriber.messages().size();
    CollectorRun second(broker, sim.port(), journal.path(), {"1", "2"});
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            const auto samples = samplesOf(m, "test");
            // fewestOf comes first, as samples.at would throw for a device not heard yet. The
            // backlog is 20000 samples a device, so a sequence above 20002 can only be a live one.
            return fewestOf(samples, keys) > 0 &&
                   samples.at("sn4321").back().sequence > kBacklog + 2 &&
                   samples.at("sn4322").back().sequence > kBacklog + 2;
        },
        kReplay))
        << second.err();
    EXPECT_EQ(second.stop(SIGTERM), 0);

    const auto messages = subscriber.messages();
    const auto samples = samplesOf(messages, "test");
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(keys[k]);
        const std::vector<Received>& received = samples.at(keys[k]);
        // A set, as samples sent but not yet stored as acknowledged at the kill may come once from
        // each run. Here a repeat is allowed and only a gap is an error.
        std::set<uint64_t> seen;
        for (const Received& r : received) {
            seen.insert(r.sequence);
        }
        // Nothing missing, the backlog and the live samples.
        for (const JournalSample& s : journalOf(journal.path(), keys[k])) {
            if (s.sequence > received.back().sequence) {
                break;
            }
            ASSERT_TRUE(seen.count(s.sequence)) << "sample " << s.sequence << " never arrived";
        }
        // The second run began after the stored position: it sent nothing
        // the broker had acknowledged and the first run had stored.
        std::set<uint64_t> firstRun;
        // The second bound keeps the index within the list whatever beforeRestart is; the next
        // loop goes on from the same place to the end.
        for (size_t n = 0; n < messages.size() && n < beforeRestart; ++n) {
            if (messages[n].topic == "vorn/test/" + keys[k] + "/state") {
                firstRun.insert(std::stoull(jsonField(messages[n].payload, "sequence")));
            }
        }
        for (size_t n = beforeRestart; n < messages.size(); ++n) {
            if (messages[n].topic == "vorn/test/" + keys[k] + "/state") {
                // Strictly greater: the stored position itself has been acknowledged, so with 500
                // stored the second run may begin at 501 but not at 500.
                EXPECT_GT(std::stoull(jsonField(messages[n].payload, "sequence")),
                          storedAtKill[keys[k]]);
            }
        }
        // Shows that the first run did deliver samples; otherwise the comparison with the stored
        // position would say little about resuming.
        EXPECT_GT(firstRun.size(), 0u);
    }
}

TEST(CollectorBroker, AWrongPasswordIsOneClearLine) {
    BrokerProcess broker({});
    SimProcess sim({"addr=1,serial=4321"});
    ScratchFolder scratch;
    std::ofstream(scratch.file("wrong")) << "not the password\n";
    // Started directly, since CollectorRun would pass the broker's own password file.
    BackgroundProgram collector(
        COLLECTOR_PATH, {"--broker", broker.url(), "--user", "vorn", "--password-file",
                         scratch.file("wrong"), "--line", sim.port(), "--device", "1", "--journal",
                         scratch.file("journal"), "--name", "test"});
    // Includes the line's end, so the wait does not stop at a line that is only half written.
    const std::string expected =
        "vorn-collector: broker: the broker refused the connection: wrong user name or password\n";
    ASSERT_TRUE(
        waitUntil([&] { return collector.err().find(expected) != std::string::npos; }, kLong))
        << collector.err();
    // The samples are kept meanwhile, for when the broker lets it in. The
    // refusal can come before the first poll: wait for one, not for a time.
    EXPECT_TRUE(
        waitUntil([&] { return !journalOf(scratch.file("journal"), "sn4321").empty(); }, kLong));
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    const std::string err = collector.err();
    // The first and the last match are at the same place only if there is just one. The collector
    // ran on meanwhile, so a message for every new attempt would show here.
    EXPECT_EQ(err.find(expected), err.rfind(expected)) << "told more than once: " << err;
    // The password that was read from the file must not appear in what the collector prints.
    EXPECT_EQ(err.find("not the password"), std::string::npos);
}

TEST(CollectorBroker, AnUnreachableBrokerIsOneClearLine) {
    const int port = freeLoopbackPort();  // nothing listens there
    SimProcess sim({"addr=1,serial=4321"});
    ScratchFolder scratch;
    // No user or password is needed: the TCP connection is refused before MQTT could ask for
    // either.
    BackgroundProgram collector(COLLECTOR_PATH,
                                {"--broker", "mqtt://127.0.0.1:" + std::to_string(port), "--line",
                                 sim.port(), "--device", "1", "--journal", scratch.path()});
    const std::string expected =
        "vorn-collector: broker: broker unreachable: mqtt://127.0.0.1:" + std::to_string(port) +
        ": Connection refused\n";
    ASSERT_TRUE(
        waitUntil([&] { return collector.err().find(expected) != std::string::npos; }, kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    const std::string err = collector.err();
    EXPECT_EQ(err.find(expected), err.rfind(expected)) << "told more than once: " << err;
}

TEST(CollectorBroker, ABadConfigurationIsOneLineAndStatusTwo) {
    ScratchFolder scratch;
    const std::string ini = scratch.file("collector.ini");
    const std::string line = "[line east]\nport = /dev/ttyUSB0\n";
    struct Case {
        std::string file;  // collector.ini's text; empty: none written
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"[broker]\nurl = mqtt://127.0.0.1:1883\n\n" + line + "baud = 12345\ndevices = 1\n",
         {"--config", ini},
         ini + ":6: [line east] baud: 12345 is not a baud rate (110, 300, 600, 1200, 2400, 4800, "
               "9600, 14400, 19200, 38400)"},
        {"[broker]\nuser = vorn\npassword_file = " + scratch.file("missing") + "\n" + line +
             "devices = 1\n",
         {"--config", ini},
         ini + ":3: [broker] password_file: '" + scratch.file("missing") +
             "' cannot be read (No such file or directory)"},
        // Found already when the configuration is only printed.
        {"[broker]\nuser = vorn\npassword_file = " + scratch.file("missing") + "\n" + line +
             "devices = 1\n",
         {"--config", ini, "--print-config"},
         ini + ":3: [broker] password_file: '" + scratch.file("missing") +
             "' cannot be read (No such file or directory)"},
        {"[broker]\nurl = mqtt://127.0.0.1:99999\n" + line + "devices = 1\n",
         {"--config", ini},
         "url 'mqtt://127.0.0.1:99999': the port is not a number in 1..65535"},
        {"", {"--config", scratch.file("none.ini")}, scratch.file("none.ini") + ": cannot be read"},
        // Never read to its end: a device without one, a folder.
        {"", {"--config", "/dev/zero"}, "/dev/zero: larger than 1024 KiB, not a configuration"},
        {"", {"--config", scratch.path()}, scratch.path() + ": cannot be read (a folder)"},
        {"",
         {"--line", "/dev/ttyUSB0", "--device", "1", "--password", "secret"},
         "unknown argument '--password' (see --help)"},
    };
    for (const Case& c : cases) {
        // All cases that have a text share one path, each overwriting the one before. A case
        // without a text leaves the old file there, which does not matter, as its arguments name
        // another path or none.
        if (!c.file.empty()) {
            std::ofstream(ini) << c.file;
        }
        const ProgramRun run = runProgram(COLLECTOR_PATH, c.args);
        EXPECT_EQ(run.status, 2) << c.err;
        // Compared whole, not searched: a second line, a usage text or a missing prefix would fail
        // as well.
        EXPECT_EQ(run.err, "vorn-collector: " + c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(CollectorBroker, PublishesOverTls) {
    BrokerProcess::Options options;
    options.tls = true;
    BrokerProcess broker(options);
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321"});
    ScratchFolder journal;
    CollectorRun collector(broker, sim.port(), journal.path(), {"1"});
    // The CA reaches both sides from the broker: subscriberFor gives it to the subscriber and
    // CollectorRun passes it as --ca-file, so samples arriving here crossed TLS twice.
    ASSERT_TRUE(subscriber.waitFor(
        [](const auto& m) { return fewestOf(samplesOf(m, "test"), {"sn4321"}) >= 3; }, kLong))
        << collector.err() << broker.log();
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    const auto samples = samplesOf(subscriber.messages(), "test");
    expectEverySampleArrived(journal.path(), "sn4321", samples.at("sn4321"), 4321, 1);

    // Without the test's CA the broker is not trusted: one line, and no samples.
    ScratchFolder other;
    // The same arguments without --ca-file. Its own name puts its topics under vorn/untrusting/,
    // which the subscriber's filter covers too, so any sample from it would be seen and told apart
    // from the first collector's.
    BackgroundProgram untrusting(
        COLLECTOR_PATH,
        {"--broker", broker.url(), "--user", "vorn", "--password-file", broker.passwordFile(),
         "--line", sim.port(), "--device", "1", "--journal", other.path(), "--name", "untrusting"});
    const std::string expected =
        "vorn-collector: broker: broker unreachable: " + broker.url() + ": A TLS error occurred.\n";
    ASSERT_TRUE(
        waitUntil([&] { return untrusting.err().find(expected) != std::string::npos; }, kLong))
        << untrusting.err();
    EXPECT_EQ(untrusting.stop(SIGTERM), 0);
    EXPECT_EQ(untrusting.err().find(expected), untrusting.err().rfind(expected));
    EXPECT_EQ(samplesOf(subscriber.messages(), "untrusting").size(), 0u);
}

TEST(CollectorBroker, PrintConfigIsAFileToStartFrom) {
    ScratchFolder scratch;
    // Gives only some of the settings, so that the output shows all three kinds: values as given,
    // defaults such as parity, and unset entries as comments. The addresses 4 and 2 are out of
    // order on purpose of the check: the list must keep the order given.
    const ProgramRun run =
        runProgram(COLLECTOR_PATH, {"--broker", "mqtt://127.0.0.1:1884", "--line", "/dev/ttyS9",
                                    "--baud", "19200", "--device", "4", "2", "--journal",
                                    scratch.path(), "--name", "east", "--print-config"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "[broker]\n"
              "url = mqtt://127.0.0.1:1884\n"
              "client_id = vorn-collector-east\n"
              "# user =\n"
              "# password_file =\n"
              "# ca_file =\n"
              "topic_prefix = vorn\n"
              "name = east\n"
              "homeassistant = no\n"
              "homeassistant_prefix = homeassistant\n"
              "\n"
              "[collector]\n"
              "journal = " +
                  scratch.path() +
                  "\n"
                  "interval = 1\n"
                  "\n"
                  "[line line1]\n"
                  "port = /dev/ttyS9\n"
                  "baud = 19200\n"
                  "parity = none\n"
                  "stop_bits = 1\n"
                  "echo = no\n"
                  "devices = 4, 2\n");
    // The printed text must mean the same when read back: printing it again has to give the same
    // bytes, or a setting was lost or changed on the way.
    std::ofstream(scratch.file("printed.ini")) << run.out;
    const ProgramRun again =
        runProgram(COLLECTOR_PATH, {"--config", scratch.file("printed.ini"), "--print-config"});
    EXPECT_EQ(again.out, run.out);
}

TEST(CollectorBroker, TwoLinesOneSearchedAtStart) {
    BrokerProcess broker({});
    auto options = subscriberFor(broker);
    // Has to follow the topic_prefix in the file below; "vorn/#" matches only topics that begin
    // with vorn, not those under plant/.
    options.filter = "plant/vorn/#";
    TestSubscriber subscriber(options);
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    // The east line is given no addresses, so both of its devices must be found by the search, one
    // near the start of the address range and one far up. The west line names its device and needs
    // no search.
    SimProcess east({"addr=7,model=1008,serial=507", "addr=200,model=2010,serial=700"});
    SimProcess west({"addr=1,model=1008,serial=11"});
    ScratchFolder scratch;
    std::ofstream(scratch.file("collector.ini"))
        << "[broker]\nurl = " << broker.url() << "\nuser = " << broker.options().user
        << "\npassword_file = " << broker.passwordFile() << "\ntopic_prefix = plant/vorn\n"
        << "name = east\n\n[collector]\njournal = " << scratch.file("journal")
        << "\n\n[line east]\nport = " << east.port() << "\nsearch = at-start\n"
        << "\n[line west]\nport = " << west.port() << "\ndevices = 1\n";
    BackgroundProgram collector(COLLECTOR_PATH, {"--config", scratch.file("collector.ini")});
    // Holds once every device of both lines has been heard. The "east" in these topics is the
    // collector's name, not the line's, which is why sn11 appears under it although it hangs on
    // the west line.
    auto all = [](const std::vector<TestSubscriber::Message>& messages) {
        std::set<std::string> topics;
        for (const auto& m : messages) {
            topics.insert(m.topic);
        }
        return topics.count("plant/vorn/east/sn507/state") &&
               topics.count("plant/vorn/east/sn700/state") &&
               topics.count("plant/vorn/east/sn11/state");
    };
    ASSERT_TRUE(subscriber.waitFor(all, kLong)) << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    // Read after the collector's end. The found addresses are listed in ascending order.
    EXPECT_NE(
        collector.err().find("vorn-collector: [line east] search found 2 device(s): 7, 200\n"),
        std::string::npos)
        << collector.err();
}

// A search of a slow line takes minutes; a stop ends it after the
// transaction under way.
TEST(CollectorBroker, StopsDuringTheSearchAtStart) {
    BrokerProcess broker({});
    // The simulated line and the configuration below both use 1200 baud, so the search is slow
    // enough to be caught in the middle.
    SimProcess::Options slow;
    slow.baud = 1200;
    slow.pace = true;
    SimProcess sim({"addr=1,model=1008,serial=11", "addr=200,model=1008,serial=12"}, slow);
    ScratchFolder scratch;
    std::ofstream(scratch.file("collector.ini"))
        << "[broker]\nurl = " << broker.url() << "\nuser = " << broker.options().user
        << "\npassword_file = " << broker.passwordFile()
        << "\n\n[collector]\njournal = " << scratch.file("journal")
        << "\n\n[line east]\nport = " << sim.port() << "\nbaud = 1200\nsearch = at-start\n";
    BackgroundProgram collector(COLLECTOR_PATH, {"--config", scratch.file("collector.ini")});
    // Past the first device: the search is under way.
    ASSERT_TRUE(sim.waitForRequests(3, -1, 1, kLong)) << collector.err();
    // Only sends the signal; the wait for the end is separate, so that it can have a limit of its
    // own.
    ASSERT_EQ(::kill(collector.pid(), SIGTERM), 0);
    // One transaction at 1200 bit/s is well under a second; a busy machine
    // gets ample room, and still far less than the whole search.
    EXPECT_EQ(collector.waitForEnd(5s), 0) << collector.err();
    // The line that reports a finished search must be missing: otherwise the search was over
    // before the stop, and the test would have shown nothing.
    EXPECT_EQ(collector.err().find("search found"), std::string::npos) << collector.err();
}

// Ten polls a second: each sample keeps its own time, in the journal and
// in the message, so a database keyed on time keeps them all.
TEST(CollectorBroker, SamplesTenASecondKeepTheirOwnTimes) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321"});
    ScratchFolder scratch;
    // Takes the usual arguments and adds the interval, which CollectorRun has no parameter for.
    std::vector<std::string> args =
        CollectorRun::argsFor(broker, sim.port(), scratch.file("journal"), {"1"}, "tenths");
    args.push_back("--interval");
    args.push_back("0.1");
    BackgroundProgram collector(COLLECTOR_PATH, args);
    // At ten a second, 25 samples take about two and a half seconds. Times cut to whole seconds
    // would then give only three or four different texts, which the comparison below would notice.
    auto enough = [](const std::vector<TestSubscriber::Message>& messages) {
        // The [] gives an empty list while nothing has arrived, where at() would throw inside the
        // wait.
        return samplesOf(messages, "tenths")["sn4321"].size() >= 25;
    };
    ASSERT_TRUE(subscriber.waitFor(enough, kLong)) << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    const std::vector<Received> received = samplesOf(subscriber.messages(), "tenths")["sn4321"];
    std::set<std::string> times;
    for (const Received& r : received) {
        times.insert(jsonField(r.payload, "time"));
    }
    std::set<uint64_t> sequences;
    for (const Received& r : received) {
        sequences.insert(r.sequence);
    }
    // Counts distinct values on both sides, so a message delivered twice adds to neither. Two
    // samples that share a time make the first number the smaller one.
    EXPECT_EQ(times.size(), sequences.size());
    expectEverySampleArrived(scratch.file("journal"), "sn4321", received, 4321, 1);
}

TEST(CollectorBroker, TellsHomeAssistantItsSensorsAndAgainAfterItsBirth) {
    BrokerProcess broker({});
    auto options = subscriberFor(broker);
    // Everything, because the announcements go to homeassistant/ and the samples to vorn/. The
    // test's own messages on homeassistant/status come back through it too.
    options.filter = "#";
    TestSubscriber subscriber(options);
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321"});
    ScratchFolder scratch;
    std::ofstream(scratch.file("collector.ini"))
        << "[broker]\nurl = " << broker.url() << "\nuser = " << broker.options().user
        << "\npassword_file = " << broker.passwordFile() << "\nname = east\n"
        << "homeassistant = yes\n\n[collector]\njournal = " << scratch.file("journal")
        << "\n\n[line east]\nport = " << sim.port() << "\ndevices = 1\n";
    BackgroundProgram collector(COLLECTOR_PATH, {"--config", scratch.file("collector.ini")});

    const std::string pressure = "homeassistant/sensor/east_sn4321_pressure/config";
    const std::string temperature = "homeassistant/sensor/east_sn4321_temperature/config";
    auto count = [](const std::vector<TestSubscriber::Message>& messages,
                    const std::string& topic) {
        return std::count_if(messages.begin(), messages.end(),
                             [&topic](const auto& m) { return m.topic == topic; });
    };
    // The configurations, and the samples they point at.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            return count(m, pressure) >= 1 && count(m, temperature) >= 1 &&
                   count(m, "vorn/east/sn4321/state") >= 1;
        },
        kLong))
        << collector.err();
    // Keeps the last configuration that came on the topic, the one a broker would retain.
    std::string config;
    for (const auto& m : subscriber.messages()) {
        if (m.topic == pressure) {
            config = m.payload;
        }
    }
    EXPECT_EQ(jsonField(config, "device_class"), "pressure");
    EXPECT_EQ(jsonField(config, "unit_of_measurement"), "kPa");
    EXPECT_EQ(jsonField(config, "state_topic"), "vorn/east/sn4321/state");
    EXPECT_EQ(jsonField(config, "availability_topic"), "vorn/east/sn4321/availability");
    EXPECT_EQ(jsonField(config, "value_template"), "{{ value_json.pressure }}");
    EXPECT_NE(config.find(R"("name":"Датчик Ворн N4321","model":"1008")"), std::string::npos)
        << config;

    // Retained: a Home Assistant that comes later finds them.
    options.filter = "homeassistant/sensor/#";
    // A second client with a subscription of its own. A broker sets the retained flag on messages
    // it had stored before the subscription, not on those it passes on live, so the flag on both
    // shows that they were kept.
    TestSubscriber later(options);
    ASSERT_TRUE(later.waitFor(
        [](const auto& m) {
            return m.size() >= 2 &&
                   std::all_of(m.begin(), m.end(), [](const auto& one) { return one.retained; });
        },
        kLong));

    // Home Assistant's birth brings them again.
    const auto before = subscriber.messages();
    // Counted before the birth is published, so whatever exceeds these numbers came after it.
    const long pressureBefore = count(before, pressure);
    const long temperatureBefore = count(before, temperature);
    subscriber.publish("homeassistant/status", "online");
    EXPECT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            return count(m, pressure) > pressureBefore && count(m, temperature) > temperatureBefore;
        },
        kLong))
        << collector.err();
    // Its going away does not: by the time two more samples have come, an
    // answer to it would have come too.
    subscriber.publish("homeassistant/status", "offline");
    // Samples serve as the clock here instead of a fixed sleep: two more of them show that the
    // collector was connected and working after the offline message.
    const size_t samplesBefore = samplesOf(subscriber.messages(), "east")["sn4321"].size();
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) { return samplesOf(m, "east")["sn4321"].size() >= samplesBefore + 2; },
        kLong));
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    const auto after = subscriber.messages();
    // Exactly one more: the birth brought one and the offline message none. A plain "greater"
    // would not tell the two apart.
    EXPECT_EQ(count(after, pressure), pressureBefore + 1);
    EXPECT_NE(collector.err().find("Home Assistant is online"), std::string::npos)
        << collector.err();
}

TEST(CollectorBroker, WithoutHomeAssistantNothingGoesToItsTopics) {
    BrokerProcess broker({});
    auto options = subscriberFor(broker);
    options.filter = "#";
    TestSubscriber subscriber(options);
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321"});
    ScratchFolder journal;
    CollectorRun collector(broker, sim.port(), journal.path(), {"1"}, "east");
    // Two samples first, so that the collector is known to be connected when the birth is
    // published; a message without retain would otherwise pass it by.
    ASSERT_TRUE(subscriber.waitFor(
        [](const auto& m) { return fewestOf(samplesOf(m, "east"), {"sn4321"}) >= 2; }, kLong))
        << collector.err();
    subscriber.publish("homeassistant/status", "online");
    // Waits for two further samples, which gives an unwanted answer to the birth time to arrive
    // before the messages are searched.
    ASSERT_TRUE(subscriber.waitFor(
        [](const auto& m) { return fewestOf(samplesOf(m, "east"), {"sn4321"}) >= 4; }, kLong));
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    for (const auto& m : subscriber.messages()) {
        // Looks only below sensor/, since the birth this test published itself is also in the
        // list, on homeassistant/status.
        EXPECT_FALSE(m.topic.starts_with("homeassistant/sensor/")) << m.topic;
    }
}
