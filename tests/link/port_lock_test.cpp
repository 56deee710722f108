#include <poll.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
