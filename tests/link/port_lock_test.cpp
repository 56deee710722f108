#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "pty_pair.h"

namespace {

// The far end of the line: answers each well-formed read of the model
// register with address * 100, and notes whenever a request arrives while
// another is still unanswered or the bytes on the line are not whole frames.
class ModelResponder {
  public:
    explicit ModelResponder(int master) : master_(master), thread_([this] { run(); }) {}
    ~ModelResponder() {
        stop_ = true;
        thread_.join();
    }

    int requests() const { return requests_; }
    bool overlapped() const { return overlapped_; }
    bool garbled() const { return garbled_; }

  private:
    void run() {
        std::vector<uint8_t> pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
                continue;
            }
            uint8_t buffer[64];
            const ssize_t k = ::read(master_, buffer, sizeof buffer);
            if (k <= 0) {
                continue;
            }
            pending.insert(pending.end(), buffer, buffer + k);
            while (pending.size() >= kReadRequestLength) {
                if (pending.size() > kReadRequestLength) {
                    overlapped_ = true;
                }
                const std::span<const uint8_t> request(pending.data(), kReadRequestLength);
                if (!PassesReplyTest(request) || request[1] != kReadHoldingRegisters ||
                    WordAt(request, 2) != kModelRegister) {
                    garbled_ = true;
                    pending.clear();
                    break;
                }
                ++requests_;
                // A second transaction would put its request on the line now.
                pollfd more{master_, POLLIN, 0};
                if (::poll(&more, 1, 3) > 0 && (more.revents & POLLIN)) {
                    overlapped_ = true;
                }
                const uint16_t value = static_cast<uint16_t>(request[0] * 100);
                std::array<uint8_t, 7> reply{request[0], kReadHoldingRegisters, 2,
                                             static_cast<uint8_t>(value >> 8),
                                             static_cast<uint8_t>(value & 0xFF)};
                AppendCrc(reply, 5);
                if (::write(master_, reply.data(), reply.size()) != 7) {
                    garbled_ = true;
                }
                pending.erase(pending.begin(), pending.begin() + kReadRequestLength);
            }
        }
    }

    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<bool> overlapped_{false};
    std::atomic<bool> garbled_{false};
    std::thread thread_;
};

TEST(PortLock, TransactionsOfTwoThreadsNeverInterleave) {
    PtyPair pty;
    const SerialPortPtr port = OpenSerialPort(19200, pty.slavePath(), 8, 0, 0);
    constexpr int kEach = 25;
    std::atomic<int> wrong{0};
    {
        ModelResponder responder(pty.master());
        auto poller = [&](uint8_t address) {
            DeviceContext context;
            context.port = port;
            context.address = address;
            for (int i = 0; i < kEach; ++i) {
                if (ReadModel(context) != address * 100) {
                    ++wrong;
                }
            }
        };
        std::thread a(poller, 1);
        std::thread b(poller, 2);
        a.join();
        b.join();
        EXPECT_EQ(responder.requests(), 2 * kEach);
        EXPECT_FALSE(responder.overlapped());
        EXPECT_FALSE(responder.garbled());
    }
    EXPECT_EQ(wrong, 0);
}

// A process of its own that holds a port as another program does. `body`
// runs in it and returns the line it reports; the process then keeps what it
// opened until it is killed (or the test ends).
class HoldingProcess {
  public:
    explicit HoldingProcess(const std::function<std::string()>& body) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Only what `body` opens: an inherited master side would make it
            // the pseudo-terminal's creator, and no user of the port.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != report[1]) {
                    ::close(fd);
                }
            }
            const std::string line = body() + "\n";
            [[maybe_unused]] const ssize_t w = ::write(report[1], line.data(), line.size());
            for (;;) {
                ::pause();
            }
        }
        ::close(report[1]);
        char c = 0;
        while (::read(report[0], &c, 1) == 1 && c != '\n') {
            reported_.push_back(c);
        }
        ::close(report[0]);
    }
    ~HoldingProcess() { kill(); }
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

    const std::string& reported() const { return reported_; }

    // Ends it as a crash does: no destructor, no close of its own.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    std::string reported_;
};

// Who holds the port.
enum class Holder {
    OurPort,        // another copy of ours: advisory lock and exclusive flag
    ExclusiveFlag,  // another program that sets only the flag
    AdvisoryLock,   // another program that only locks
};

// Who holds the pseudo-terminal's master side.
enum class Master {
    Test,    // the test, with nothing else open
    Bridge,  // a third process that also keeps the slave open, as socat does
};

std::string hold(Holder holder, const std::string& path) {
    if (holder == Holder::OurPort) {
        try {
            static SerialPortPtr held;
            held = OpenSerialPort(9600, path, 8, 0, 0);
            return "held";
        } catch (const SerialPortError&) {
            return "refused";
        }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return "refused";
    }
    const bool held = holder == Holder::ExclusiveFlag ? ::ioctl(fd, TIOCEXCL) == 0
                                                      : ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    return held ? "held" : "refused";
}

// Makes a pseudo-terminal and keeps both of its sides open; reports the
// slave's path.
std::string bridge() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return "";
    }
    const std::string path = ::ptsname(master);
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0 ? path : "";
}

int exclusiveFlag(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int flag = -1;
    if (fd >= 0) {
        ::ioctl(fd, TIOCGEXCL, &flag);
        ::close(fd);
    }
    return flag;
}

OpenFailure openFailure(const std::string& path) {
    try {
        OpenSerialPort(9600, path, 8, 0, 0);
    } catch (const SerialPortError& e) {
        return e.reason();
    }
    return OpenFailure::None;
}

struct HoldCase {
    const char* name;
    Holder holder;
    Master master;
    bool killed;  // with SIGKILL, before we open
    bool opens;
};

void PrintTo(const HoldCase& row, std::ostream* out) {
    *out << row.name;
}

class PortHold : public testing::TestWithParam<HoldCase> {};

// The advisory lock goes with its holder; the exclusive flag of a
// pseudo-terminal stays while its master side is open, and a stale one must
// not keep the port busy for ever.
TEST_P(PortHold, ExclusivityDiesWithItsHolder) {
    const HoldCase& row = GetParam();
    std::optional<PtyPair> pty;
    std::optional<HoldingProcess> bridgeProcess;
    std::string path;
    if (row.master == Master::Test) {
        pty.emplace();
        path = pty->slavePath();
    } else {
        bridgeProcess.emplace(bridge);
        path = bridgeProcess->reported();
        ASSERT_FALSE(path.empty());
    }
    HoldingProcess holder([&] { return hold(row.holder, path); });
    ASSERT_EQ(holder.reported(), "held");
    if (row.killed) {
        holder.kill();
        // What a crash leaves behind.
        ASSERT_EQ(exclusiveFlag(path), row.holder == Holder::AdvisoryLock ? 0 : 1);
    }

    if (!row.opens) {
        EXPECT_EQ(openFailure(path), OpenFailure::Busy);
        return;
    }
    SerialPortPtr port;
    ASSERT_NO_THROW(port = OpenSerialPort(9600, path, 8, 0, 0));
    EXPECT_TRUE(port->isOpen());
    // Ours now, as exclusively as before, and given back on close.
    EXPECT_EQ(exclusiveFlag(path), 1);
    EXPECT_EQ(openFailure(path), OpenFailure::Busy);
    port.reset();
    EXPECT_EQ(exclusiveFlag(path), 0);
    EXPECT_EQ(openFailure(path), OpenFailure::None);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortHold,
    testing::Values(
        HoldCase{"OurPortHeld", Holder::OurPort, Master::Test, false, false},
        HoldCase{"OurPortKilled", Holder::OurPort, Master::Test, true, true},
        HoldCase{"OurPortHeldBehindABridge", Holder::OurPort, Master::Bridge, false, false},
        HoldCase{"OurPortKilledBehindABridge", Holder::OurPort, Master::Bridge, true, true},
        HoldCase{"FlagHeld", Holder::ExclusiveFlag, Master::Test, false, false},
        HoldCase{"FlagHeldBehindABridge", Holder::ExclusiveFlag, Master::Bridge, false, false},
        HoldCase{"FlagKilledBehindABridge", Holder::ExclusiveFlag, Master::Bridge, true, true},
        HoldCase{"LockHeld", Holder::AdvisoryLock, Master::Test, false, false},
        HoldCase{"LockKilledBehindABridge", Holder::AdvisoryLock, Master::Bridge, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without CAP_SYS_ADMIN the kernel refuses open() itself on a flagged
// terminal: a user who is not root sees a stale flag as a busy port, and
// nothing of ours can tell it from a living one.
TEST(PortHoldNotRoot, StaleFlagIsBusyToAUserWhoIsNotRoot) {
    HoldingProcess bridgeProcess(bridge);
    const std::string path = bridgeProcess.reported();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    HoldingProcess holder([&] { return hold(Holder::OurPort, path); });
    ASSERT_EQ(holder.reported(), "held");
    holder.kill();
    HoldingProcess user([&] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return std::string("root");
        }
        const OpenFailure reason = openFailure(path);
        return std::string(reason == OpenFailure::Busy ? "busy" : "other");
    });
    EXPECT_EQ(user.reported(), "busy");
}

}  // namespace
