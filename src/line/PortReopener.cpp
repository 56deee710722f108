#include "line/PortReopener.h"

#include <utility>

PortReopener::PortReopener(const std::string& openedPath, const LineSettings& line,
                           const std::string& stableNamesDir)
    : PortReopener(PortIdentity(openedPath, stableNamesDir), line) {}

PortReopener::PortReopener(PortIdentity identity, const LineSettings& line)
    : identity_(std::move(identity)), line_(line) {}

void PortReopener::portLost() {
    state_ = State::Lost;
    error_.reset();
}

PortReopener::Look PortReopener::lookAgain() {
    Look look;
    if (state_ == State::Open) {
        look.state = State::Open;
        return look;
    }
    const std::optional<std::string> path = identity_.findAgain();
    if (!path) {
        state_ = look.state = State::Away;
        error_.reset();
        return look;
    }
    look.path = *path;
    try {
        look.port = OpenSerialPort(*path, line_);
    } catch (const SerialPortError& e) {
        // Usually the adapter still settling (permissions not yet set) or
        // another program that took it meanwhile: the next look tries again.
        // Nothing there (a server that does not answer or refuses the
        // connection) is away.
        state_ = look.state = e.reason() == OpenFailure::NoSuchPort ? State::Away : State::Refused;
        if (state_ == State::Refused) {
            error_ = e;
        } else {
            error_.reset();
        }
        return look;
    }
    state_ = look.state = State::Open;
    error_.reset();
    return look;
}
