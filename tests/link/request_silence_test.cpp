// The silence the master keeps before each request, seen from the far end of
// the line: a pseudo-terminal, and a TCP connection as a serial device
// server's.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/ModbusFrame.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Counted here from the character's bits, not from the port's own helpers.
std::chrono::nanoseconds expectedSilence(const LineSettings& line) {
    const long long bits = 1 + line.byteSize + (line.parity != 0 ? 1 : 0) + (line.stopBits ? 2 : 1);
    const auto chars = std::chrono::nanoseconds(bits * 3'500'000'000LL / line.baudRate);
    return line.baudRate > 19200 ? std::chrono::nanoseconds(1'750'000) : chars;
}

struct Arrival {
    Bytes bytes;
    Clock::time_point first{};  // when the first of them was read
};

// Reads `count` bytes from the far end's descriptor, and when the first came.
Arrival receiveFrame(int fd, size_t count) {
    Arrival arrival;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (arrival.bytes.size() < count && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        uint8_t buffer[64];
        const ssize_t k = ::read(fd, buffer, std::min(sizeof buffer, count - arrival.bytes.size()));
        if (k <= 0) {
            break;
        }
        if (arrival.bytes.empty()) {
            arrival.first = Clock::now();
        }
        arrival.bytes.insert(arrival.bytes.end(), buffer, buffer + k);
    }
    return arrival;
}

Bytes registerReply(uint8_t address, uint16_t value) {
    Bytes reply{
        address, 0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF),
        0,       0};
    AppendCrc(reply, 5);
    return reply;
}

void sendAll(int fd, const Bytes& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A loopback listener the port connects to as to a raw serial server.
class TcpFarEnd {
  public:
    TcpFarEnd() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~TcpFarEnd() {
        if (client_ >= 0) {
            ::close(client_);
        }
        ::close(listener_);
    }
    std::string address() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    // The connection the port made (its connect has returned by then).
    int accept() {
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_;
    }

  private:
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

struct SilenceRow {
    const char* name;
    bool network;
    LineSettings line;
};

void PrintTo(const SilenceRow& row, std::ostream* out) {
    *out << row.name;
}

class SilenceBeforeRequest : public testing::TestWithParam<SilenceRow> {};

// Two register reads back to back: the device answers each once its
// request has left the wire, and the second request may begin only after
// the silence, counted from the moment the reply was given to the line.
TEST_P(SilenceBeforeRequest, FollowsTheReplyBeforeTheNextRequest) {
    const SilenceRow& row = GetParam();
    std::optional<PtyPair> pty;
    std::optional<TcpFarEnd> tcp;
    SerialPortPtr port;
    int far = -1;
    if (row.network) {
        tcp.emplace();
        port = OpenSerialPort(tcp->address(), row.line);
        far = tcp->accept();
    } else {
        pty.emplace();
        port = OpenSerialPort(pty->slavePath(), row.line);
        far = pty->master();
    }
    ASSERT_GE(far, 0);

    auto reads = std::async(std::launch::async, [port] {
        DeviceContext context;
        context.port = port;
        context.address = 1;
        return std::vector<uint16_t>{ReadModel(context), ReadModel(context)};
    });

    const auto requestTime = WireTime(row.line, 8);
    const Arrival first = receiveFrame(far, 8);
    ASSERT_EQ(first.bytes.size(), 8u);
    // A device begins no sooner than the request's last bit.
    std::this_thread::sleep_until(first.first + requestTime);
    const auto replied = Clock::now();
    sendAll(far, registerReply(1, 1008));
    const Arrival second = receiveFrame(far, 8);
    ASSERT_EQ(second.bytes.size(), 8u);
    sendAll(far, registerReply(1, 1016));

    EXPECT_EQ(reads.get(), (std::vector<uint16_t>{1008, 1016}));
    EXPECT_EQ(second.bytes, first.bytes);
    EXPECT_GE(second.first - replied, expectedSilence(row.line))
        << std::chrono::duration<double, std::milli>(second.first - replied).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Lines, SilenceBeforeRequest,
                         testing::Values(SilenceRow{"Pty9600_8N1", false, {9600, 8, 0, 0}},
                                         SilenceRow{"Pty9600_8E1", false, {9600, 8, 2, 0}},
                                         SilenceRow{"Pty38400_8N1", false, {38400, 8, 0, 0}},
                                         SilenceRow{"Socket9600_8N1", true, {9600, 8, 0, 0}},
                                         SilenceRow{"Socket38400_8N1", true, {38400, 8, 0, 0}}),
                         [](const testing::TestParamInfo<SilenceRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(RequestSilenceLength, IsThreeAndAHalfCharactersAndNeverUnder1750Microseconds) {
    struct Row {
        LineSettings line;
        std::chrono::nanoseconds silence;
    };
    const Row rows[] = {
        {{1200, 8, 0, 0}, std::chrono::nanoseconds(29'166'666)},  // 10 bits a character
        {{9600, 8, 2, 0}, std::chrono::nanoseconds(4'010'416)},   // 11 bits
        {{9600, 7, 0, 1}, std::chrono::nanoseconds(3'645'833)},   // 1.5 stop bits count as 2
        {{19200, 8, 0, 0}, std::chrono::nanoseconds(1'822'916)},
        {{38400, 8, 2, 0}, std::chrono::nanoseconds(1'750'000)},
        {{115200, 8, 0, 0}, std::chrono::nanoseconds(1'750'000)},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(RequestSilence(row.line).count(), row.silence.count(), 1)
            << row.line.baudRate << " bit/s";
        EXPECT_NEAR(expectedSilence(row.line).count(), row.silence.count(), 1);
    }
}

}  // namespace
