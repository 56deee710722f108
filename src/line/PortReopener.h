#pragma once

#include <optional>
#include <string>

#include "link/PortIdentity.h"
#include "link/SerialPort.h"

// A port that went away under its program (an adapter unplugged, the far
// side of a pseudo-terminal gone) and the looking for it again, the same for
// the window, the collector and vornctl. Made while the port is open, so
// that the stable name of its adapter can still be found; then, once the
// port is lost, each lookAgain() is one look: the path to open (the stable
// name, else the opened path), and an open with the line settings it had.
// The caller paces the looks (its timer, tick or row) and words the states.
class PortReopener {
  public:
    enum class State {
        Open,     // not lost, or found again by the last look
        Lost,     // lost, not looked for yet
        Away,     // nothing at its path, or no server answering at its address
        Refused,  // there, but it would not open (busy, no access yet): error()
    };

    // One look: its state, and with Open the port and the path it was found
    // under, with Refused that path.
    struct Look {
        State state = State::Away;
        std::string path;
        SerialPortPtr port;
    };

    PortReopener(const std::string& openedPath, const LineSettings& line,
                 const std::string& stableNamesDir = kStableSerialNamesDir);
    PortReopener(PortIdentity identity, const LineSettings& line);

    const PortIdentity& identity() const { return identity_; }
    const LineSettings& line() const { return line_; }
    State state() const { return state_; }
    // Why the last look could not open the port; set while Refused.
    const std::optional<SerialPortError>& error() const { return error_; }

    // The port has been found lost (and released by its owner).
    void portLost();
    // Looks once; a port that is not lost is not looked for (Open, no port).
    Look lookAgain();

  private:
    PortIdentity identity_;
    LineSettings line_;
    State state_ = State::Open;
    std::optional<SerialPortError> error_;
};
