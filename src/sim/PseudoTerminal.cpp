/*
 * Provides the simulator's line as a pseudo-terminal, with an optional symbolic link that gives
 * clients a steady path. PluggableLine holds both parts: replug() makes the terminal first,
 * because the link needs its slave path, and unplug() drops them in the reverse order. Each part
 * releases its descriptor or link in its destructor, so resetting the optional is all that
 * unplugging takes.
 */
#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "sim/ClientRate.h"
#include "sim/UsageError.h"

namespace {

// Reads errno, so call it directly after the failed call, before anything else can change it.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

speed_t speedConstant(uint32_t baud) {
    switch (baud) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        // B0 stands for a rate without a constant here; makeSlaveRaw() then leaves the terminal's
        // speed as it was.
        default:
            return B0;
    }
}

// Raw, so a client that does not set the line up itself still gets the
// bytes unchanged; the pseudo-terminal keeps these settings while the
// master is open.
void makeSlaveRaw(const std::string& path, const LineFormat& line) {
    // O_NOCTTY keeps the line from becoming the simulator's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throwErrno("cannot open the slave side of the pseudo-terminal");
    }
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        // CLOCAL ignores the modem control lines, which a pseudo-terminal does not have, and CREAD
        // lets input be received.
        tio.c_cflag |= CLOCAL | CREAD;
        if (line.stopBits == 2) {
            tio.c_cflag |= CSTOPB;
        }
        if (const speed_t speed = speedConstant(line.baud); speed != B0) {
            cfsetispeed(&tio, speed);
            cfsetospeed(&tio, speed);
        }
        tcsetattr(fd, TCSANOW, &tio);
    }
    ::close(fd);
}

}  // namespace

PseudoTerminal::PseudoTerminal(const LineFormat& line) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        throwErrno("posix_openpt");
    }
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
        // close() may overwrite errno, so the reason is kept first.
        const int saved = errno;
        ::close(master_);
        throw std::system_error(saved, std::generic_category(),
                                "cannot unlock the pseudo-terminal");
    }
    slavePath_ = name;
    // The destructor does not run for an object whose constructor throws, so the master must be
    // closed here.
    try {
        makeSlaveRaw(slavePath_, line);
    } catch (...) {
        ::close(master_);
        throw;
    }
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
    if (master_ >= 0) {
        ::close(master_);
    }
}

LineLink::LineLink(std::string path, std::string target)
    : path_(std::move(path)), target_(std::move(target)) {
    struct stat st {};
    // lstat() looks at the link itself, so a stale link whose target has gone is still seen as a
    // link and can be replaced.
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        throw UsageError("--link " + path_ + ": exists and is not a symbolic link");
    }
    // Made beside it and renamed over it, so the path never names a half-made link.
    const std::string temporary = path_ + ".new." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target_.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), path_.c_str()) != 0) {
        // Taken before unlink(), which may change errno.
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw UsageError("--link " + path_ + ": " + reason);
    }
}

LineLink::~LineLink() {
    char buffer[4096];
    // readlink() adds no terminating zero, so the text is built from the returned length. If
    // another run has since pointed the path at its own line, the comparison fails and that link
    // stays.
    const ssize_t n = ::readlink(path_.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == target_) {
        ::unlink(path_.c_str());
    }
}

PluggableLine::PluggableLine(const LineFormat& line, std::string linkPath)
    : line_(line), linkPath_(std::move(linkPath)) {
    replug();
}

void PluggableLine::unplug() {
    link_.reset();
    terminal_.reset();
}

void PluggableLine::replug() {
    if (terminal_) {
        return;
    }
    terminal_.emplace(line_);
    // A copy, so that address() can still name the last line after unplug() has destroyed the
    // terminal.
    slavePath_ = terminal_->slavePath();
    if (!linkPath_.empty()) {
        try {
            link_.emplace(linkPath_, slavePath_);
        } catch (...) {
            // Without this, plugged() would be true with no link made, and the next replug() would
            // return early instead of trying again.
            terminal_.reset();
            throw;
        }
    }
}

uint32_t PluggableLine::clientRate() const {
    return terminal_ ? ClientBaudRate(terminal_->masterFd()) : 0;
}
