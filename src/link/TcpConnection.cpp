#include "link/TcpConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A peer that stops answering: keepalive probes after 2 s of silence, every
// 2 s, 3 unanswered end it (8 s); data sent and never acknowledged ends it
// after 8 s too.
constexpr int kKeepIdleSeconds = 2;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 8000;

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
        unreachable(lookup->status == EAI_SYSTEM ? lookup->error : 0);
    }
    return lookup;
}

void setOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// One address: the connected descriptor, or -1 with errno set.
int connectTo(const addrinfo& address, Clock::time_point deadline) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Each request goes out at once, not held back until the last reply's
    // acknowledgement.
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));

    auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return -1;
    };
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        return fail(errno);
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return fail(ETIMEDOUT);
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return fail(errno);
        }
        if (r > 0) {
            break;
        }
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return fail(errno);
    }
    return error == 0 ? fd : fail(error);
}

}  // namespace

int ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const std::shared_ptr<Lookup> lookup = resolve(host, port, deadline);
    int error = ECONNREFUSED;
    for (const addrinfo* a = lookup->result; a; a = a->ai_next) {
        const int fd = connectTo(*a, deadline);
        if (fd >= 0) {
            return fd;
        }
        error = errno;
        if (error == ETIMEDOUT) {
            break;
        }
    }
    unreachable(error);
}

std::chrono::milliseconds MeasuredRoundTrip(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        return std::chrono::milliseconds::zero();
    }
    const std::chrono::microseconds rtt(info.tcpi_rtt + 4ull * info.tcpi_rttvar);
    return std::chrono::ceil<std::chrono::milliseconds>(rtt);
}

bool SocketGone(int error) {
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == ENETUNREACH || error == ECONNABORTED || error == ENOTCONN;
}

SocketWait WaitForSocket(int fd, short events, int wakeFd, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int r = ::poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SocketWait::Failed;
        }
        if (r == 0) {
            return SocketWait::TimedOut;
        }
        if (fds[1].revents != 0) {
            return SocketWait::Closed;
        }
        // Readable data before the end: the far side's last bytes still count.
        if (fds[0].revents & events) {
            return SocketWait::Ready;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return SocketWait::HungUp;
        }
    }
}
