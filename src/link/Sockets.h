#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

// The few socket calls the network lines make, the same on Linux and on
// Winsock. Errors are errno values on both (EAGAIN, ECONNRESET, ...), so
// the callers read one set.

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Winsock wants starting once per process; nothing elsewhere.
void StartSockets();
void CloseSocket(SocketHandle socket);
// The last socket call's error, as an errno value.
int SocketError();

// What send() and recv() fail with once the connection is gone.
bool SocketGone(int error);

// Up to n bytes; the count, 0 at the peer's end, -1 with SocketError().
std::ptrdiff_t SendSome(SocketHandle socket, const uint8_t* data, size_t n);
std::ptrdiff_t ReceiveSome(SocketHandle socket, uint8_t* data, size_t n);

// Wakes a thread waiting on a socket from another thread (a close).
class SocketWake {
  public:
    SocketWake();
    ~SocketWake();
    SocketWake(const SocketWake&) = delete;
    SocketWake& operator=(const SocketWake&) = delete;

    bool valid() const;
    void signal();
    bool signalled() const { return signalled_; }
    // What a poll waits on: an eventfd on Linux; -1 on Windows, where the
    // wait looks at signalled() between short slices.
    int pollHandle() const { return fd_; }

  private:
    std::atomic<bool> signalled_{false};
    int fd_ = -1;
};

// Closed: the wake was signalled.
enum class SocketWait { Ready, TimedOut, Closed, HungUp, Failed };

// As the local port waits: readiness for `events` (kSocketIn, kSocketOut,
// or none), the deadline, the wake, or the connection's end, whichever
// comes first. A deadline already past still looks once.
inline constexpr short kSocketIn = 1;
inline constexpr short kSocketOut = 2;
SocketWait WaitForSocket(SocketHandle socket, short events, const SocketWake& wake,
                         std::chrono::steady_clock::time_point deadline);

// The far side has closed or reset a connection that was quiet, without
// taking anything that waits to be read.
bool PeerHasGone(SocketHandle socket);

// A connected socket and the wake of whoever waits on it, shared by a port
// and its readers: closed when the last of them lets go, so a close from
// another thread never pulls it from under a wait.
struct OpenSocket {
    SocketHandle fd = kNoSocket;
    SocketWake wake;

    OpenSocket() = default;
    OpenSocket(const OpenSocket&) = delete;
    OpenSocket& operator=(const OpenSocket&) = delete;
    ~OpenSocket() {
        if (fd != kNoSocket) {
            CloseSocket(fd);
        }
    }
};
