/*
 * Gives the network ports one set of socket calls over Winsock and over the Linux calls, with
 * errors reported as errno values. Threads wait in WaitForSocket for readiness, a deadline, the
 * connection's end or a SocketWake signalled elsewhere, then move bytes with SendSome and
 * ReceiveSome. On Linux the wake is an eventfd polled beside the socket; on Windows it is a flag
 * looked at between short slices. Winsock needs StartSockets before the other calls.
 */
#include "link/Sockets.h"

#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <thread>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and the caller does not spin on zero-length polls before the
// deadline. A past deadline gives 0 and not a negative number, which poll would take as a wait
// without end.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

// EAGAIN and EINTR are not among these, since they say nothing about the connection's state.
bool SocketGone(int error) {
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == ENETUNREACH || error == ECONNABORTED || error == ENOTCONN;
}

#ifdef _WIN32

namespace {

// Winsock has no wait that an event of ours can end, so a wait looks at the
// wake between slices this long: a close is seen within one.
constexpr int kSliceMs = 20;

SOCKET native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

void StartSockets() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished, so none goes on
    // before the startup call returns.
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void CloseSocket(SocketHandle socket) {
    ::closesocket(native(socket));
}

// Sending after a shutdown becomes EPIPE, as on Linux. A code not listed becomes EIO, which
// SocketGone() does not take for a lost connection.
int SocketError() {
    switch (::WSAGetLastError()) {
        case WSAEWOULDBLOCK:
            return EAGAIN;
        case WSAEINTR:
            return EINTR;
        case WSAEINPROGRESS:
            return EINPROGRESS;
        case WSAECONNRESET:
            return ECONNRESET;
        case WSAECONNABORTED:
            return ECONNABORTED;
        case WSAENOTCONN:
            return ENOTCONN;
        case WSAESHUTDOWN:
            return EPIPE;
        case WSAETIMEDOUT:
            return ETIMEDOUT;
        case WSAEHOSTUNREACH:
            return EHOSTUNREACH;
        case WSAENETUNREACH:
            return ENETUNREACH;
        case WSAECONNREFUSED:
            return ECONNREFUSED;
        default:
            return EIO;
    }
}

std::ptrdiff_t SendSome(SocketHandle socket, const uint8_t* data, size_t n) {
    return ::send(native(socket), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, uint8_t* data, size_t n) {
    return ::recv(native(socket), reinterpret_cast<char*>(data), static_cast<int>(n), 0);
}

SocketWake::SocketWake() = default;
SocketWake::~SocketWake() = default;

// There is no system handle here whose creation could fail.
bool SocketWake::valid() const {
    return true;
}

void SocketWake::signal() {
    signalled_ = true;
}

SocketWait WaitForSocket(SocketHandle socket, short events, const SocketWake& wake,
                         Clock::time_point deadline) {
    for (;;) {
        // Looked at first in each round, so a close wins over data that is ready.
        if (wake.signalled()) {
            return SocketWait::Closed;
        }
        // With 50 ms left the slices are 20, 20 and about 10 ms. Past the deadline the slice is 0,
        // which still allows one look before the time-out is returned.
        const int slice = std::min(kSliceMs, millisecondsUntil(deadline));
        if (events == 0) {
            // Only the end of the connection is looked for.
            if (PeerHasGone(socket)) {
                return SocketWait::HungUp;
            }
            if (slice == 0) {
                return SocketWait::TimedOut;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
            continue;
        }
        WSAPOLLFD p{};
        p.fd = native(socket);
        p.events = static_cast<SHORT>(((events & kSocketIn) ? POLLRDNORM : 0) |
                                      ((events & kSocketOut) ? POLLWRNORM : 0));
        const int r = ::WSAPoll(&p, 1, slice);
        if (r < 0) {
            return SocketWait::Failed;
        }
        if (r > 0) {
            // Readiness is tested before the hang-up flags, so bytes that came before the end can
            // still be read.
            if (p.revents & p.events) {
                return SocketWait::Ready;
            }
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return SocketWait::HungUp;
            }
        }
        if (slice == 0 || Clock::now() >= deadline) {
            return SocketWait::TimedOut;
        }
    }
}

bool PeerHasGone(SocketHandle socket) {
    WSAPOLLFD p{};
    p.fd = native(socket);
    p.events = POLLRDNORM;
    // Nothing reported means a quiet connection that still stands; a failed poll is likewise not
    // taken as proof that the peer has gone.
    if (::WSAPoll(&p, 1, 0) <= 0) {
        return false;
    }
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        return true;
    }
    char byte = 0;
    // Peeking leaves the byte in the queue for the real reader. A result of 0 is the peer's
    // orderly end, while 1 means that data is waiting, and the peer then does not count as gone.
    const int k = ::recv(native(socket), &byte, 1, MSG_PEEK);
    return k == 0 || (k < 0 && SocketGone(SocketError()));
}

#else

void StartSockets() {}

void CloseSocket(SocketHandle socket) {
    ::close(static_cast<int>(socket));
}

int SocketError() {
    return errno;
}

std::ptrdiff_t SendSome(SocketHandle socket, const uint8_t* data, size_t n) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process; with it the call fails with EPIPE, which SocketGone() knows.
    return ::send(static_cast<int>(socket), data, n, MSG_NOSIGNAL);
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, uint8_t* data, size_t n) {
    return ::recv(static_cast<int>(socket), data, n, 0);
}

// Non-blocking, so signal() can never hang in its write, and closed on exec, so a program started
// from this process does not inherit it.
SocketWake::SocketWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWake::~SocketWake() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool SocketWake::valid() const {
    return fd_ >= 0;
}

void SocketWake::signal() {
    // The flag goes first, so a thread woken by the eventfd already sees signalled() as true.
    signalled_ = true;
    const uint64_t one = 1;
    // WaitForSocket never reads the counter back, so the eventfd stays readable and ends later
    // waits as well as the present one.
    [[maybe_unused]] const ssize_t w = ::write(fd_, &one, sizeof one);
}

SocketWait WaitForSocket(SocketHandle socket, short events, const SocketWake& wake,
                         Clock::time_point deadline) {
    const short wanted = static_cast<short>(((events & kSocketIn) ? POLLIN : 0) |
                                            ((events & kSocketOut) ? POLLOUT : 0));
    for (;;) {
        // With no events asked for, poll still reports errors and hang-ups on the socket.
        pollfd fds[2] = {{static_cast<int>(socket), wanted, 0}, {wake.pollHandle(), POLLIN, 0}};
        const int r = ::poll(fds, 2, millisecondsUntil(deadline));
        if (r < 0) {
            if (errno == EINTR) {
                // The time left is worked out again from the deadline, so signals do not lengthen
                // the wait.
                continue;
            }
            return SocketWait::Failed;
        }
        if (r == 0) {
            return SocketWait::TimedOut;
        }
        // The wake is tested before the socket, so a close wins even when data has come in the
        // same poll.
        if (fds[1].revents != 0) {
            return SocketWait::Closed;
        }
        // Readable data before the end: the far side's last bytes still count.
        if (fds[0].revents & wanted) {
            return SocketWait::Ready;
        }
        // An orderly close by the peer also makes the socket readable, so a wait for input returns
        // Ready and the next receive gives 0.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return SocketWait::HungUp;
        }
    }
}

bool PeerHasGone(SocketHandle socket) {
    // POLLRDHUP tells of the far side's shutdown without a read, so waiting bytes stay in the
    // queue. The zero time-out makes this a look and not a wait.
    pollfd p{static_cast<int>(socket), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

#endif
