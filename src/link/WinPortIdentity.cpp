#include <windows.h>

#include <algorithm>

#include "link/PortIdentity.h"
#include "link/WinSerialPort.h"

// Windows names an adapter by its COM number, which it keeps for the same
// adapter: the port is back once its name is in the serial-port map again,
// or (a port the map leaves out) once the system knows the name again.

std::vector<std::string> StableSerialPortNames(const std::string&) {
    return {};
}

PortIdentity::PortIdentity(std::string openedPath, const std::string&)
    : path_(std::move(openedPath)) {}

std::optional<std::string> PortIdentity::findAgain() const {
    const std::vector<std::string> ports = WindowsSerialPortNames();
    char target[1024];
    if (std::find(ports.begin(), ports.end(), path_) != ports.end() ||
        ::QueryDosDeviceA(path_.c_str(), target, sizeof target) != 0) {
        return path_;
    }
    return std::nullopt;
}
