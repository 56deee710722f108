// A connection whose far end stops answering at all, as when a gateway's
// cable is pulled or a router drops the line: nothing comes back, not even a
// reset. The test runs in a network namespace of its own, so that taking its
// loopback down swallows every packet, as a black hole does.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string g_noNamespace;  // why the test cannot have its own network

bool setLoopback(bool up) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags =
            static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(s);
    return done;
}

// Waits for `text` in the watch's output after `from`; its position or npos.
size_t waitForOutput(const BackgroundProgram& watch, const std::string& text, size_t from,
                     std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        const size_t found = watch.out().find(text, from);
        if (found != std::string::npos) {
            return found;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::string::npos;
}

TEST(VornctlBlackHole, WatchNoticesTheSilentConnectionAndConnectsAgainOnceItIsBack) {
    if (!g_noNamespace.empty()) {
        GTEST_SKIP() << g_noNamespace;
    }
    SimProcess sim({"addr=1,behaviour=fixed,temperature=25.0,pressure=101.325"},
                   SimProcess::Options{.serve = true});
    BackgroundProgram watch(VORNCTL_PATH, {"watch", "1", "--port", sim.port()});
    ASSERT_TRUE(sim.waitForRequests(1, 0x04, 2, std::chrono::seconds(60)));
    const size_t answered = waitForOutput(watch, ",1,101.32,25.0,Нет ошибок\n", 0, 60s);
    ASSERT_NE(answered, std::string::npos) << watch.out() << watch.err();

    ASSERT_TRUE(setLoopback(false));
    const auto cut = Clock::now();
    const size_t lost = waitForOutput(watch, ",1,,,Порт потерян\n", answered, 60s);
    const auto noticed = Clock::now() - cut;
    ASSERT_NE(lost, std::string::npos) << watch.out() << watch.err();
    // Left to the kernel's retransmissions, a request nobody acknowledges
    // holds a connection for a quarter of an hour; ours gives up in seconds.
    EXPECT_LT(noticed, 30s);
    std::cout << "noticed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms\n";

    ASSERT_TRUE(setLoopback(true));
    EXPECT_NE(waitForOutput(watch, ",1,101.32,25.0,Нет ошибок\n", lost, 60s), std::string::npos)
        << watch.out() << watch.err();
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.err();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A namespace of its own needs root, or failing that a user namespace.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        g_noNamespace = std::string("no network namespace of its own: ") + std::strerror(errno);
    } else if (!setLoopback(true)) {
        g_noNamespace = std::string("its loopback does not come up: ") + std::strerror(errno);
    }
    return RUN_ALL_TESTS();
}
