/*
 * Creates a pseudo-terminal and works its master side as the far end of a serial line, leaving the
 * slave's path for the port to open. The constructor must succeed before anything is sent or
 * received, and hangUp() ends the use of the master.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        throw std::runtime_error("posix_openpt");
    }
    slavePath_ = ::ptsname(master_);
    // The far end sees the line's bytes as they are.
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
}

PtyPair::~PtyPair() {
    if (master_ >= 0) {
        ::close(master_);
    }
}

void PtyPair::hangUp() {
    if (master_ >= 0) {
        ::close(master_);
        // Keeps the destructor, or a second hangUp(), from closing a descriptor number that may
        // since belong to something else.
        master_ = -1;
    }
}

void PtyPair::send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<uint8_t> PtyPair::receive(size_t count, std::chrono::milliseconds wait) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Each round waits only for what is left until the one deadline, so trickling bytes cannot
    // extend it. A time-out, hang-up or failed read returns the bytes gathered so far.
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN)) {
            break;
        }
        uint8_t buffer[256];
        const ssize_t k = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
        if (k <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + k);
    }
    return got;
}
