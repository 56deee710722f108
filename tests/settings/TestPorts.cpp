/*
 * Gives tests a real terminal device to open as a port and a child process that keeps such a
 * device locked. The holder's constructor polls the lock through a second descriptor, so a test
 * that goes on after it finds the port already taken.
 */
#include "TestPorts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

PseudoTerminalPort::PseudoTerminalPort() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    path_ = QString::fromLocal8Bit(::ptsname(master_));
}

PseudoTerminalPort::~PseudoTerminalPort() {
    if (master_ >= 0) {
        ::close(master_);
    }
}

namespace {

bool lockedByOthers(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A flock lock belongs to the open file description, so this fresh open competes with a lock
    // held elsewhere, and closing it drops one the probe itself has just taken.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace

PortHolder::PortHolder(const QString& path) {
    // flock keeps the port open and locked while cat waits on its input;
    // --close keeps the lock out of cat, so ending cat ends the hold.
    process_.start("flock", {"--exclusive", "--close", path, "cat"});
    if (!process_.waitForStarted(5000)) {
        throw std::runtime_error("flock did not start");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!lockedByOthers(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("flock did not take the port");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PortHolder::~PortHolder() {
    // End of input makes cat exit, which ends flock and its lock; killing is the fallback after
    // five seconds.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}
