// One journal published by vorn-collector and by the window's publishing,
// each against vorn-sim and a mosquitto of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QSysInfo>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "collector/BrokerProcess.h"
#include "collector/JournalSamples.h"
#include "collector/TestSubscriber.h"
#include "keeping/HistoryRecorder.h"
#include "keeping/NoticeView.h"
#include "keeping/SamplePublishing.h"
#include "mqtt/SamplePayload.h"
#include "mqtt/Topics.h"
#include "recording/DeviceJournals.h"
#include "recording/JournalIo.h"
#include "recording/MeasurementHistory.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;

// Limit of a single wait; broker, simulator and collector are real processes here and need time to
// start and to poll.
constexpr auto kLong = 120s;

// Answers, damaged replies, silence.
const std::vector<std::string> kDevices = {"addr=1,model=1008,serial=4321",
                                           "addr=2,behaviour=badcrc", "addr=3,behaviour=silent"};
// In the order of kDevices: the device with a serial number goes by it, the other two by address.
// The same keys name the journal files and the topic level before /state.
const std::vector<std::string> kKeys = {"sn4321", "addr2", "addr3"};

// The recorder needs somewhere to show its notices. They are dropped here, and a failed wait
// prints the publishing's status text instead.
class NoNotices : public NoticeView {
  public:
    void showNotice(const QString&) override {}
};

size_t countOf(const std::vector<JournalSample>& samples, SampleOutcome outcome) {
    return static_cast<size_t>(std::count_if(samples.begin(), samples.end(),
                                             [&](const auto& s) { return s.outcome == outcome; }));
}

// The first payload of each sequence, by key, of the samples under `base`.
std::map<std::string, std::map<uint64_t, std::string>> payloadsUnder(
    const std::vector<TestSubscriber::Message>& messages, const std::string& base) {
    std::map<std::string, std::map<uint64_t, std::string>> out;
    for (const auto& m : messages) {
        // The slash after the base keeps out a neighbour such as vorn/test2 when vorn/test is
        // asked for.
        if (!m.topic.starts_with(base + "/") || !m.topic.ends_with("/state")) {
            continue;
        }
        // Cuts the key from between the base and /state, which is 6 characters long. For
        // vorn/test/sn4321/state that is 22 - 9 - 1 - 6 = 6 characters from position 10: sn4321.
        const std::string key =
            m.topic.substr(base.size() + 1, m.topic.size() - base.size() - 1 - 6);
        // emplace leaves an entry that is already there, so a message delivered again does not
        // replace the first. A payload without a numeric sequence makes stoull throw, which fails
        // the test.
        out[key].emplace(std::stoull(jsonField(m.payload, "sequence")), m.payload);
    }
    return out;
}

// Every sequence asked for of every key is there. Numbering may skip after
// a restart, so the sequences are listed, not counted up.
bool hasAll(const std::map<std::string, std::map<uint64_t, std::string>>& payloads,
            const std::map<std::string, std::set<uint64_t>>& wanted) {
    // Asks only that nothing wanted is missing. Further keys and sequences are allowed, since a
    // running collector goes on polling and publishes more than the test waits for.
    for (const auto& [key, sequences] : wanted) {
        const auto found = payloads.find(key);
        if (found == payloads.end()) {
            return false;
        }
        for (const uint64_t s : sequences) {
            if (!found->second.count(s)) {
                return false;
            }
        }
    }
    return true;
}

std::vector<std::string> collectorArgs(const BrokerProcess& broker, const SimProcess& sim,
                                       const std::string& journal) {
    // Both runs of the collector get the same arguments, so the second one finds the first one's
    // journal and publishes under the same base, vorn/test. The password is given as a file, not
    // as text on the command line.
    return {"--broker",
            broker.url(),
            "--user",
            broker.options().user,
            "--password-file",
            broker.passwordFile(),
            "--line",
            sim.port(),
            "--journal",
            journal,
            "--name",
            "test",
            "--device",
            "1",
            "2",
            "3"};
}

}  // namespace

TEST(PublishingRoads, ABacklogAfterARestartAndTheWindowCarryTheSameStates) {
    // The broker is made and stopped at once: its URL and password file can be handed to the
    // collector while nobody answers there.
    BrokerProcess broker(BrokerProcess::Options{});
    broker.stop();
    SimProcess sim(kDevices);
    ScratchFolder journal;

    // The broker is away: every poll waits in the journal.
    {
        BackgroundProgram collector(COLLECTOR_PATH, collectorArgs(broker, sim, journal.path()));
        // With no broker to listen at, progress is read from the journal itself. One NoAnswer is
        // enough for addr3, because later polls of a silent device may be kept as BackedOff, which
        // the switch further down accepts too.
        ASSERT_TRUE(waitUntil(
            [&] {
                return countOf(journalOf(journal.path(), "sn4321"), SampleOutcome::Answered) >= 2 &&
                       countOf(journalOf(journal.path(), "addr2"), SampleOutcome::DamagedReply) >=
                           2 &&
                       countOf(journalOf(journal.path(), "addr3"), SampleOutcome::NoAnswer) >= 1;
            },
            kLong))
            << collector.err();
        // The first collector has to be gone before its journal is read here and before a second
        // one opens it.
        ASSERT_EQ(collector.stop(SIGTERM), 0) << collector.err();
    }
    // Two views of the same samples: the sequences to wait for at the broker, and the whole
    // samples, whose outcomes are compared with the states sent.
    std::map<std::string, std::set<uint64_t>> keptBeforeRestart;
    std::map<std::string, std::vector<JournalSample>> beforeRestart;
    for (const std::string& key : kKeys) {
        beforeRestart[key] = journalOf(journal.path(), key);
        ASSERT_FALSE(beforeRestart[key].empty()) << key;
        for (const JournalSample& s : beforeRestart[key]) {
            keptBeforeRestart[key].insert(s.sequence);
        }
    }

    // Restarted with the broker there: the backlog goes out first.
    broker.start();
    TestSubscriber::Options subscribing;
    subscribing.port = broker.port();
    subscribing.user = broker.options().user;
    subscribing.password = broker.options().password;
    // Wide enough for both roads, so this one subscriber also hears the window later on.
    subscribing.filter = "vorn/#";
    TestSubscriber subscriber(subscribing);
    // Subscribed before the collector is started again, so the beginning of the backlog is not
    // missed.
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    {
        BackgroundProgram collector(COLLECTOR_PATH, collectorArgs(broker, sim, journal.path()));
        // Waits for the samples from before the restart. Polls made since then may arrive among
        // them; they stay in fromCollector and are asked of the window as well.
        ASSERT_TRUE(subscriber.waitFor(
            [&](const auto& m) { return hasAll(payloadsUnder(m, "vorn/test"), keptBeforeRestart); },
            kLong))
            << collector.err();
        ASSERT_EQ(collector.stop(SIGTERM), 0) << collector.err();
    }
    const auto fromCollector = payloadsUnder(subscriber.messages(), "vorn/test");
    size_t damaged = 0;
    size_t unanswered = 0;
    for (const auto& [key, samples] : beforeRestart) {
        for (const JournalSample& s : samples) {
            // at() cannot miss here, since the wait above has seen each of these sequences. The
            // switch then holds the outcome kept in the journal against the word sent for it.
            const std::string state = jsonField(fromCollector.at(key).at(s.sequence), "state");
            switch (s.outcome) {
                case SampleOutcome::Answered:
                    EXPECT_EQ(state, "ok") << key << " " << s.sequence;
                    break;
                case SampleOutcome::DamagedReply:
                    EXPECT_EQ(state, "crc_error") << key << " " << s.sequence;
                    ++damaged;
                    break;
                case SampleOutcome::NoAnswer:
                    EXPECT_EQ(state, "no_answer") << key << " " << s.sequence;
                    ++unanswered;
                    break;
                case SampleOutcome::BackedOff:
                    EXPECT_EQ(state, "backed_off") << key << " " << s.sequence;
                    break;
                // None of the three simulated devices should lead to another outcome, so one is
                // reported with its number instead of being passed over.
                default:
                    ADD_FAILURE() << key << " " << s.sequence << " kept "
                                  << static_cast<int>(s.outcome);
            }
        }
    }
    // The loop alone would also pass without a single damaged or silent poll; these repeat the
    // numbers waited for before the restart.
    EXPECT_GE(damaged, 2u);
    EXPECT_GE(unanswered, 1u);

    // The window publishes a copy of the same journals by its own road.
    ScratchFolder windowJournal;
    // Only the journal files are copied. What the collector stored of its progress stays behind,
    // so the window has to publish from the first sample on.
    for (const std::string& key : kKeys) {
        std::filesystem::copy_file(journalPath(journal.path(), key),
                                   journalPath(windowJournal.path(), key));
    }
    std::map<std::string, std::set<uint64_t>> published;
    for (const auto& [key, payloads] : fromCollector) {
        for (const auto& [sequence, payload] : payloads) {
            published[key].insert(sequence);
        }
    }
    // The restart numbered above the sender's mark: the copy has a skip the
    // window's sender knows no mark of.
    EXPECT_GT(*published.at("sn4321").rbegin() + 1, published.at("sn4321").size());
    // Qt keeps references to argc and argv, so both must outlive the application object, and the
    // name has to be a writable array.
    int argc = 1;
    char name[] = "publishing_roads_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    MeasurementHistory history;
    NoNotices notices;
    // The recorder works on the copied folder. It is declared after the history and the notices it
    // refers to and before the publishing that refers to it, so destruction runs in the opposite
    // order.
    HistoryRecorder recorder(history, notices,
                             {true, QString::fromStdString(windowJournal.path())});
    SamplePublishing publishing(recorder);
    PublishingSettings settings;
    settings.enabled = true;
    settings.url = QString::fromStdString(broker.url());
    settings.user = QString::fromStdString(broker.options().user);
    settings.passwordFile = QString::fromStdString(broker.passwordFile());
    publishing.apply(settings);
    // One poll of each, as the window records them, brings its journal in.
    const int64_t now = std::time(nullptr);
    // Whatever these polls add is not compared: the last loop goes only over the sequences the
    // collector sent.
    recorder.devicePolled({1, 9600, 4321, true, now, 100.0f, 20.0f, SampleOutcome::Answered, 1008});
    // No serial number here, so the device goes by its address and its journal is that of addr2.
    recorder.devicePolled({2, 9600, std::nullopt, true, now, NO_VALUE, NO_VALUE,
                           SampleOutcome::DamagedReply, std::nullopt});
    recorder.devicePolled({3, 9600, std::nullopt, true, now, NO_VALUE, NO_VALUE,
                           SampleOutcome::NoAnswer, std::nullopt});
    // The host name passes through topicLevel because it may hold characters that a topic level
    // cannot; the base has to match the window's own letter for letter.
    const std::string windowBase =
        "vorn/" + topicLevel(QSysInfo::machineHostName().toStdString()) + "/window";
    ASSERT_TRUE(waitUntil(
        [&] {
            // The test never enters exec(), so Qt's timers and queued calls get their turn only
            // here, once a round.
            QCoreApplication::processEvents();
            return hasAll(payloadsUnder(subscriber.messages(), windowBase), published);
        },
        kLong))
        << publishing.statusText().toStdString() << "\n"
        <<
        [&] {
            // Built only when the wait has failed. One line for each key, such as sn4321: 5 up to
            // 7 of 9, shows where the window stopped. rbegin() is valid because payloadsUnder
            // makes a key only together with a payload.
            std::string seen;
            for (const auto& [key, payloads] : payloadsUnder(subscriber.messages(), windowBase)) {
                seen +=
                    key + ": " + std::to_string(payloads.size()) + " up to " +
                    std::to_string(payloads.rbegin()->first) + " of " +
                    (published.count(key) ? std::to_string(*published.at(key).rbegin()) : "none") +
                    "\n";
            }
            return seen;
        }();
    publishing.stop();

    const auto fromWindow = payloadsUnder(subscriber.messages(), windowBase);
    for (const auto& [key, payloads] : fromCollector) {
        for (const auto& [sequence, payload] : payloads) {
            // Compared as whole texts: the two roads differ in topic only, so a field that names
            // the sending program would break this.
            EXPECT_EQ(fromWindow.at(key).at(sequence), payload) << key << " " << sequence;
        }
    }
}
