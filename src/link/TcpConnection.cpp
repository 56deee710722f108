#include "link/TcpConnection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <mstcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A peer that stops answering: keepalive probes after 2 s of silence, every
// 2 s, 2 unanswered end it (6 s); data sent and never acknowledged ends it
// after 6 s too, so that with a poll's second on top a dead gateway is told
// within 10 s. Windows sends ten probes, so its interval is shorter.
constexpr int kKeepIdleSeconds = 2;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 2;
constexpr unsigned kUserTimeoutMs = 6000;

[[noreturn]] void unreachable(int error) {
    throw SerialPortError(PortStep::Open, OpenFailure::NoSuchPort, error);
}

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    int error = 0;  // errno of the look-up's thread, for EAI_SYSTEM
    addrinfo* result = nullptr;
    ~Lookup() {
        if (result) {
            ::freeaddrinfo(result);
        }
    }
};

// getaddrinfo() cannot be bounded: it runs on a thread of its own that
// the caller stops waiting for at the deadline.
std::shared_ptr<Lookup> resolve(const std::string& host, uint16_t port,
                                Clock::time_point deadline) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* result = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
        const int error = errno;
        std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        lookup->error = error;
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        unreachable(ETIMEDOUT);
    }
    if (lookup->status != 0 || !lookup->result) {
#ifdef EAI_SYSTEM
        unreachable(lookup->status == EAI_SYSTEM ? lookup->error : 0);
#else
        unreachable(0);
#endif
    }
    return lookup;
}

void setOption(SocketHandle socket, int level, int name, int value) {
#ifdef _WIN32
    ::setsockopt(static_cast<SOCKET>(socket), level, name, reinterpret_cast<const char*>(&value),
                 sizeof value);
#else
    ::setsockopt(static_cast<int>(socket), level, name, &value, sizeof value);
#endif
}

// A new non-blocking socket set up for a line; kNoSocket with SocketError().
SocketHandle lineSocket(const addrinfo& address) {
#ifdef _WIN32
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    const auto socket = static_cast<SocketHandle>(s);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    tcp_keepalive keepalive{};
    keepalive.onoff = 1;
    keepalive.keepalivetime = kKeepIdleSeconds * 1000;
    keepalive.keepaliveinterval = (kUserTimeoutMs - kKeepIdleSeconds * 1000) / 10;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
               nullptr);
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
    setOption(socket, IPPROTO_TCP, TCP_MAXRT, static_cast<int>(kUserTimeoutMs / 1000));
#else
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    const auto socket = static_cast<SocketHandle>(fd);
    setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(socket, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
#endif
    // Each request goes out at once, not held back until the last reply's
    // acknowledgement.
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    return socket;
}

// Waits until a connect under way is done or `deadline`: 0 when it may be
// done (SO_ERROR tells), else the error.
int awaitConnect(SocketHandle socket, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return ETIMEDOUT;
        }
#ifdef _WIN32
        // select() and not WSAPoll(): older Windows' WSAPoll never reports a
        // refused connect.
        const auto s = static_cast<SOCKET>(socket);
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{static_cast<long>(left.count() / 1000),
                     static_cast<long>((left.count() % 1000) * 1000)};
        const int r = ::select(0, nullptr, &writable, &failed, &wait);
#else
        pollfd p{static_cast<int>(socket), POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
#endif
        if (r < 0 && SocketError() == EINTR) {
            continue;
        }
        if (r < 0) {
            return SocketError();
        }
        if (r > 0) {
            return 0;
        }
    }
}

int connectError(SocketHandle socket) {
    int error = 0;
#ifdef _WIN32
    int size = sizeof error;
    if (::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR,
                     reinterpret_cast<char*>(&error), &size) != 0) {
        return SocketError();
    }
    // Winsock's own code; any is a refusal to the caller.
    return error == 0 ? 0 : ECONNREFUSED;
#else
    socklen_t size = sizeof error;
    if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return errno;
    }
    return error;
#endif
}

// One address: the connected socket, or kNoSocket with the error in `error`.
SocketHandle connectTo(const addrinfo& address, Clock::time_point deadline, int& error) {
    const SocketHandle socket = lineSocket(address);
    if (socket == kNoSocket) {
        error = SocketError();
        return kNoSocket;
    }
    auto fail = [socket, &error](int why) {
        CloseSocket(socket);
        error = why;
        return kNoSocket;
    };
#ifdef _WIN32
    const int started = ::connect(static_cast<SOCKET>(socket), address.ai_addr,
                                  static_cast<int>(address.ai_addrlen));
#else
    const int started = ::connect(static_cast<int>(socket), address.ai_addr, address.ai_addrlen);
#endif
    if (started == 0) {
        return socket;
    }
    const int why = SocketError();
    if (why != EINPROGRESS && why != EAGAIN) {
        return fail(why);
    }
    if (const int waited = awaitConnect(socket, deadline); waited != 0) {
        return fail(waited);
    }
    const int result = connectError(socket);
    return result == 0 ? socket : fail(result);
}

}  // namespace

SocketHandle ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
    StartSockets();
    const auto deadline = Clock::now() + limit;
    const std::shared_ptr<Lookup> lookup = resolve(host, port, deadline);
    int error = ECONNREFUSED;
    for (const addrinfo* a = lookup->result; a; a = a->ai_next) {
        const SocketHandle socket = connectTo(*a, deadline, error);
        if (socket != kNoSocket) {
            return socket;
        }
        if (error == ETIMEDOUT) {
            break;
        }
    }
    unreachable(error);
}

std::chrono::milliseconds MeasuredRoundTrip(SocketHandle socket) {
#ifdef _WIN32
#if defined(SIO_TCP_INFO) && NTDDI_VERSION >= NTDDI_WIN10_RS2
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info,
                   sizeof info, &returned, nullptr, nullptr) != 0) {
        return std::chrono::milliseconds::zero();
    }
    // Windows gives no variation; twice the round trip allows for it.
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::microseconds(2ull * info.RttUs));
#else
    (void)socket;
    return std::chrono::milliseconds::zero();
#endif
#else
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        return std::chrono::milliseconds::zero();
    }
    const std::chrono::microseconds rtt(info.tcpi_rtt + 4ull * info.tcpi_rttvar);
    return std::chrono::ceil<std::chrono::milliseconds>(rtt);
#endif
}
