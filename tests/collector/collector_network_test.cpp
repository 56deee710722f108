// Lines behind the network in the collector: a line at vorn-sim's TCP
// server polled and published, beside a gateway that takes the connection
// and never answers, and beside one whose connects hang.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/BrokerProcess.h"
#include "collector/CollectorSetup.h"
#include "collector/JournalSamples.h"
#include "collector/TestSubscriber.h"
#include "support/HangingGateway.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 120s;

// A gateway that is there and says nothing: a loopback socket that listens
// (so connecting succeeds) and never accepts nor answers.
class SilentGateway {
  public:
    SilentGateway() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            throw std::runtime_error("no listening socket");
        }
        port_ = ntohs(a.sin_port);
    }
    ~SilentGateway() { ::close(fd_); }
    SilentGateway(const SilentGateway&) = delete;
    SilentGateway& operator=(const SilentGateway&) = delete;

    std::string address() const { return "socket://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_;
    uint16_t port_ = 0;
};

// The "state" of each vorn/test/<key>/state message for `key`, in order.
std::vector<std::string> statesOf(const std::vector<TestSubscriber::Message>& messages,
                                  const std::string& key) {
    std::vector<std::string> states;
    for (const auto& m : messages) {
        if (m.topic == "vorn/test/" + key + "/state") {
            states.push_back(jsonField(m.payload, "state"));
        }
    }
    return states;
}

std::string configWith(const ScratchFolder& scratch, const BrokerProcess& broker,
                       const std::string& lines) {
    const std::string path = scratch.file("collector.ini");
    std::ofstream file(path);
    file << "[broker]\nurl = " << broker.url() << "\nuser = " << broker.options().user
         << "\npassword_file = " << broker.passwordFile() << "\nname = test\n\n[collector]\n"
         << "journal = " << scratch.file("journal") << "\n"
         << lines;
    return path;
}

}  // namespace

// The silent gateway's line comes first, so that the healthy one would be
// the one held up were the lines to wait for each other.
TEST(CollectorNetwork, AGatewayThatNeverAnswersDoesNotHoldUpTheOtherLine) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11",
                    "addr=2,serial=4322,behaviour=fixed,pressure=222,temperature=22"},
                   {.serve = true});
    SilentGateway silent;
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH, {"--config", configWith(scratch, broker,
                                                "\n[line dead]\nport = " + silent.address() +
                                                    "\ndevices = 5, 6, 7\n"
                                                    "\n[line east]\nport = " +
                                                    sim.port() + "\ndevices = 1, 2\n")});
    const auto okCount = [](const auto& messages, const std::string& key) {
        const auto states = statesOf(messages, key);
        return std::count(states.begin(), states.end(), "ok");
    };
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& m) {
            return okCount(m, "sn4321") >= 5 && okCount(m, "sn4322") >= 5 &&
                   !statesOf(m, "addr5").empty();
        },
        kLong))
        << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0);

    // Every sample of the healthy line is an answer: none of its replies was
    // lost to the silent line's waiting.
    for (const std::string key : {"sn4321", "sn4322"}) {
        SCOPED_TRACE(key);
        const std::vector<JournalSample> journal = journalOf(scratch.file("journal"), key);
        ASSERT_GE(journal.size(), 5u);
        for (const JournalSample& s : journal) {
            EXPECT_EQ(s.outcome, SampleOutcome::Answered) << s.sequence;
        }
    }
    // The silent line's devices are silent (then polled less often), not a
    // lost port.
    for (const std::string& state : statesOf(subscriber.messages(), "addr5")) {
        EXPECT_TRUE(state == "no_answer" || state == "backed_off") << state;
    }
    EXPECT_EQ(collector.err().find("the port is gone"), std::string::npos) << collector.err();
}

// The main thread keeps the period's port_lost samples of every line that is
// away, and skips the periods it could not keep. Were it the one waiting for
// the hanging gateway's connect (up to 5 s a time), the healthy line's
// samples of its outage would come that far apart.
TEST(CollectorNetwork, AConnectThatHangsHoldsUpNoOtherLine) {
    BrokerProcess broker({});
    SimProcess sim({"addr=1,serial=4321,behaviour=fixed,pressure=111,temperature=11"},
                   {.serve = true});
    const int hangingPort = freeLoopbackPort();
    HangingGateway hanging(static_cast<uint16_t>(hangingPort));
    ASSERT_TRUE(hanging.ready());
    ScratchFolder scratch;
    BackgroundProgram collector(
        COLLECTOR_PATH, {"--config", configWith(scratch, broker,
                                                "\n[line dead]\nport = socket://127.0.0.1:" +
                                                    std::to_string(hangingPort) +
                                                    "\ndevices = 5\n"
                                                    "\n[line east]\nport = " +
                                                    sim.port() + "\ndevices = 1\n")});
    const auto samples = [&] { return journalOf(scratch.file("journal"), "sn4321"); };
    const auto lostCount = [&] {
        const auto journal = samples();
        return std::count_if(journal.begin(), journal.end(), [](const JournalSample& s) {
            return s.outcome == SampleOutcome::PortLost;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (samples().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(samples().size(), 2u) << collector.err();
    // The dead line is trying: one connect after another, each hanging.
    while (!connectingTo(static_cast<uint16_t>(hangingPort)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(connectingTo(static_cast<uint16_t>(hangingPort)));

    sim.unplug();  // every connect to it is refused at once from now on
    while (lostCount() < 8 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    ASSERT_GE(lostCount(), 8) << collector.err();

    std::vector<int64_t> times;
    for (const JournalSample& s : samples()) {
        if (s.outcome == SampleOutcome::PortLost) {
            times.push_back(s.utcSeconds * 1000 + s.milliseconds);
        }
    }
    for (size_t k = 1; k < times.size(); ++k) {
        EXPECT_LE(times[k] - times[k - 1], 3000)
            << "between port_lost samples " << k - 1 << " and " << k;
    }
}
