#include "link/PosixSerialPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "link/LineTermios.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const PortErrorReporter& reportError, const SerialPortError& failure) {
    if (reportError) {
        reportError(failure);
    }
    throw failure;
}

// A step that failed with errno set by the call that tells.
[[noreturn]] void failWithErrno(const PortErrorReporter& reportError, PortStep step) {
    const int error = errno;
    fail(reportError,
         SerialPortError(
             step, step == PortStep::Open ? OpenFailureForErrno(error) : OpenFailure::None, error));
}

// What read() and write() get from a device that has gone away.
bool goneError(int errorNumber) {
    return errorNumber == EIO || errorNumber == ENXIO || errorNumber == ENODEV;
}

// Milliseconds left until `deadline`, rounded up so that poll() never wakes
// just before it; 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

enum class WaitResult { Ready, TimedOut, Closed, HungUp, Failed };

// Waits until `fd` is ready for `events`, the deadline passes, the port is
// closed (wakeFd readable) or the device hangs up. With no events it only
// waits for the deadline, the close or the hang-up.
WaitResult waitFor(int fd, short events, int wakeFd, Clock::time_point deadline) {
    for (;;) {
        const int timeout = millisecondsUntil(deadline);
        if (timeout == 0) {
            return WaitResult::TimedOut;
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::Failed;
        }
        if (fds[1].revents != 0) {
            return WaitResult::Closed;
        }
        // Before readiness: a hung-up terminal also reports itself readable.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return WaitResult::HungUp;
        }
        if (fds[0].revents & events) {
            return WaitResult::Ready;
        }
    }
}

// The index of the pseudo-terminal whose slave side `rdev` is, as the
// master's fdinfo gives it ("tty-index"); none for any other device. Every
// slave has major 136, and its minor is its index.
std::optional<unsigned> ptyIndexOf(dev_t rdev) {
    constexpr unsigned kPtySlaveMajor = 136;
    if (::major(rdev) != kPtySlaveMajor) {
        return std::nullopt;
    }
    return ::minor(rdev);
}

// The pseudo-terminal `fdinfo` (a /proc/PID/fdinfo/N file) says a master
// descriptor (/dev/ptmx) belongs to.
std::optional<unsigned> masterIndexIn(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string key;
    while (in >> key) {
        if (key == "tty-index:") {
            unsigned index = 0;
            if (in >> index) {
                return index;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether a living process other than this descriptor uses the terminal
// behind `fd`. A process that also holds the master side of that
// pseudo-terminal made it (socat bridging a serial server keeps both
// sides) and is no user. Only root gets this far with another's exclusive
// flag set, and root sees every process's descriptors.
bool usedElsewhere(int fd) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        return true;
    }
    const std::optional<unsigned> ptyIndex = ptyIndexOf(own.st_rdev);
    const dev_t ptmx = ::makedev(5, 2);
    const std::string self = std::to_string(::getpid());
    const std::string ownFd = std::to_string(fd);
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return true;
    }
    bool found = false;
    while (!found) {
        const dirent* process = ::readdir(proc);
        if (!process) {
            break;
        }
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string dir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(dir.c_str());
        if (!fds) {
            continue;  // gone meanwhile
        }
        bool holdsSlave = false;
        bool holdsMaster = false;
        while (const dirent* entry = ::readdir(fds)) {
            const std::string name = entry->d_name;
            struct stat st {};
            if (name == "." || name == ".." || (pid == self && name == ownFd) ||
                ::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
                continue;
            }
            if (st.st_rdev == own.st_rdev) {
                holdsSlave = true;
            } else if (ptyIndex && st.st_rdev == ptmx &&
                       masterIndexIn("/proc/" + pid + "/fdinfo/" + name) == ptyIndex) {
                holdsMaster = true;
            }
        }
        ::closedir(fds);
        found = holdsSlave && !holdsMaster;
    }
    ::closedir(proc);
    return found;
}

}  // namespace

struct PosixSerialPort::Handle {
    int fd = -1;
    int wakeFd = -1;
    termios2 saved{};
    bool exclusive = false;
    bool restore = false;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (restore) {
            ::ioctl(fd, TCSETS2, &saved);
        }
        if (exclusive) {
            ::ioctl(fd, TIOCNXCL);  // a pseudo-terminal keeps the flag after the last close
        }
        if (fd >= 0) {
            ::close(fd);  // also releases the flock
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
};

PosixSerialPort::PosixSerialPort(const std::string& name, const LineSettings& line,
                                 const PortErrorReporter& reportError) {
    name_ = name;
    lineSettings_ = line;
    if (lineSettings_.baudRate == 0) {
        lineSettings_.baudRate = 1200;
    }
    if (lineSettings_.byteSize == 0) {
        lineSettings_.byteSize = 8;
    }

    // Closes what has been opened so far if a later step fails.
    auto handle = std::make_shared<Handle>();
    const std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;

    // Non-blocking, so that no open or read ever waits in the driver (poll()
    // does the waiting); not our controlling terminal; not passed to programs
    // we start.
    handle->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle->fd < 0) {
        failWithErrno(reportError, PortStep::Open);
    }
    // Not shared. The advisory lock decides: the kernel drops it with its
    // holder, however that ends, so it never outlives a crash.
    if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        failWithErrno(reportError, PortStep::Open);
    }
    // The exclusive flag keeps out programs that do not lock, but root
    // ignores it, so a flag someone else has set refuses the port too while
    // its setter still has the port open. A pseudo-terminal keeps the flag
    // after its setter has gone, for as long as its master side is open: a
    // flag nobody living stands behind is cleared and set anew as ours.
    // Without CAP_SYS_ADMIN open() itself fails (EBUSY) on a flagged
    // terminal, stale or not: such a user sees the port busy until the
    // pseudo-terminal is made anew or root opens it once.
    int wasExclusive = 0;
    if (::ioctl(handle->fd, TIOCGEXCL, &wasExclusive) != 0) {
        failWithErrno(reportError, PortStep::Open);
    }
    if (wasExclusive != 0 && usedElsewhere(handle->fd)) {
        fail(reportError, SerialPortError(PortStep::Open, OpenFailure::Busy));
    }
    if ((wasExclusive != 0 && ::ioctl(handle->fd, TIOCNXCL) != 0) ||
        ::ioctl(handle->fd, TIOCEXCL) != 0) {
        failWithErrno(reportError, PortStep::Open);
    }
    handle->exclusive = true;  // cleared again on close: a pseudo-terminal keeps it

    if (::ioctl(handle->fd, TCGETS2, &handle->saved) != 0) {
        failWithErrno(reportError, PortStep::Settings);
    }
    const std::optional<termios2> settings = MakeLineTermios(handle->saved, lineSettings_);
    if (!settings) {
        fail(reportError, SerialPortError(PortStep::Settings));
    }
    if (::ioctl(handle->fd, TCSETS2, &*settings) != 0) {
        failWithErrno(reportError, PortStep::Settings);
    }
    handle->restore = true;

    // The time-outs are kept by read() and write() themselves; what they
    // need of the system is the descriptor that close() wakes them with.
    handle->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (handle->wakeFd < 0) {
        failWithErrno(reportError, PortStep::Timeouts);
    }

    if (::ioctl(handle->fd, TCFLSH, TCIOFLUSH) != 0) {
        failWithErrno(reportError, PortStep::Purge);
    }
    handle_ = std::move(handle);
}

PosixSerialPort::~PosixSerialPort() {
    close();
}

std::shared_ptr<PosixSerialPort::Handle> PosixSerialPort::acquire() const {
    std::lock_guard lock(handleMutex_);
    return handle_;
}

bool PosixSerialPort::isOpen() const {
    return acquire() != nullptr;
}

bool PosixSerialPort::lost() const {
    return lost_;
}

void PosixSerialPort::markLost() {
    lost_ = true;
    close();
}

void PosixSerialPort::close() {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(handleMutex_);
        handle.swap(handle_);
    }
    if (handle) {
        // Wakes every read or write still waiting on the descriptor; the
        // counter stays set, so each of them sees it.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(handle->wakeFd, &one, sizeof one);
    }
    // The descriptor is closed here, or by the last I/O call still using it.
}

int PosixSerialPort::read(uint8_t* buffer, size_t n) {
    return readUntil(buffer, n, std::nullopt);
}

int PosixSerialPort::readWithFirstByteWait(uint8_t* buffer, size_t n,
                                           std::chrono::nanoseconds firstByte) {
    return readUntil(buffer, n, firstByte);
}

int PosixSerialPort::readUntil(uint8_t* buffer, size_t n,
                               std::optional<std::chrono::nanoseconds> firstByte) {
    const auto handle = acquire();
    if (!handle) {
        return -1;
    }
    const auto start = Clock::now();
    const auto constant = std::chrono::milliseconds(timeouts_.readTotalConstant);
    const auto total = std::max<Clock::duration>(
        constant +
            std::chrono::milliseconds(static_cast<uint64_t>(timeouts_.readTotalMultiplier) * n),
        constant + 2 * WireTime(lineSettings_, n));
    const auto totalDeadline = start + total;
    const auto interval = std::chrono::milliseconds(timeouts_.readInterval);
    // Until the first byte only the total time-out runs; after each byte the
    // read also ends once the interval passes without another one.
    auto deadline = totalDeadline;
    if (firstByte) {
        deadline =
            std::min(totalDeadline, start + std::chrono::ceil<Clock::duration>(std::max(
                                                *firstByte, std::chrono::nanoseconds::zero())));
    }
    size_t got = 0;
    while (got < n) {
        switch (waitFor(handle->fd, POLLIN, handle->wakeFd, deadline)) {
            case WaitResult::Ready:
                break;
            case WaitResult::TimedOut:
                return static_cast<int>(got);
            case WaitResult::HungUp:
                markLost();
                return -1;
            case WaitResult::Closed:
            case WaitResult::Failed:
                return -1;
        }
        const ssize_t k = ::read(handle->fd, buffer + got, n - got);
        if (k > 0) {
            got += static_cast<size_t>(k);
            const auto now = Clock::now();
            noteLineBusy(now);
            deadline = std::min(totalDeadline, now + interval);
        } else if (k == 0 || goneError(errno)) {
            markLost();  // a raw terminal reads 0 only once it has hung up
            return -1;
        } else if (errno != EAGAIN && errno != EINTR) {
            return -1;
        }
    }
    return static_cast<int>(got);
}

int PosixSerialPort::write(const uint8_t* buffer, size_t n) {
    const auto handle = acquire();
    if (!handle) {
        return -1;
    }
    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(
        timeouts_.writeTotalConstant + static_cast<uint64_t>(timeouts_.writeTotalMultiplier) * n);
    const auto deadline = start + limit;
    size_t sent = 0;
    while (sent < n) {
        const ssize_t k = ::write(handle->fd, buffer + sent, n - sent);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && goneError(errno)) {
            markLost();
            return -1;
        }
        if (k < 0 && errno != EAGAIN && errno != EINTR) {
            return -1;
        }
        switch (waitFor(handle->fd, POLLOUT, handle->wakeFd, deadline)) {
            case WaitResult::Ready:
                break;
            case WaitResult::TimedOut:
                noteLineBusy(Clock::now());
                return static_cast<int>(sent);
            case WaitResult::HungUp:
                markLost();
                return -1;
            case WaitResult::Closed:
            case WaitResult::Failed:
                return -1;
        }
    }
    const auto onWire = start + WireTime(lineSettings_, sent);
    if (!drain(*handle, onWire, onWire + limit)) {
        return -1;
    }
    noteLineBusy(Clock::now());
    return static_cast<int>(sent);
}

bool PosixSerialPort::drain(const Handle& handle, Clock::time_point onWire,
                            Clock::time_point deadline) {
    // Not tcdrain(): it cannot be bounded, nor woken by close(). The queue's
    // length says how long its bytes still take.
    for (;;) {
        int queued = 0;
        if (::ioctl(handle.fd, TIOCOUTQ, &queued) != 0) {
            queued = 0;
        }
        const auto now = Clock::now();
        if ((queued <= 0 && now >= onWire) || now >= deadline) {
            return true;
        }
        auto until = std::max(
            onWire, now + WireTime(lineSettings_, static_cast<size_t>(std::max(queued, 0))));
        until = std::min(std::max(until, now + std::chrono::milliseconds(1)), deadline);
        switch (waitFor(handle.fd, 0, handle.wakeFd, until)) {
            case WaitResult::TimedOut:
            case WaitResult::Ready:
                break;
            case WaitResult::HungUp:
                markLost();
                return false;
            case WaitResult::Closed:
            case WaitResult::Failed:
                return false;
        }
    }
}

bool PosixSerialPort::setBaudRate(uint32_t baudRate) {
    std::lock_guard transaction(transactionLock());
    const auto handle = acquire();
    if (!handle) {
        return false;
    }
    LineSettings line = lineSettings_;
    line.baudRate = baudRate == 0 ? 1200 : baudRate;
    termios2 current{};
    if (::ioctl(handle->fd, TCGETS2, &current) != 0) {
        return false;
    }
    const std::optional<termios2> settings = MakeLineTermios(current, line);
    if (!settings || ::ioctl(handle->fd, TCSETS2, &*settings) != 0) {
        return false;
    }
    // Whatever came at the old rate is noise at the new one.
    ::ioctl(handle->fd, TCFLSH, TCIOFLUSH);
    lineSettings_ = line;
    return true;
}

bool PosixSerialPort::purge() {
    const auto handle = acquire();
    // The same request as tcflush(fd, TCIOFLUSH); <termios.h> cannot sit
    // beside termios2. Transfers are synchronous here, so nothing is pending.
    return handle && ::ioctl(handle->fd, TCFLSH, TCIOFLUSH) == 0;
}

SerialPortPtr OpenLocalSerialPort(const std::string& name, const LineSettings& line,
                                  const PortErrorReporter& reportError) {
    return std::make_shared<PosixSerialPort>(name, line, reportError);
}
