/*
 * Lists the serial ports to offer: the system's own, then the stable adapter names, then the
 * caller's extras.
 */
#include "cli/PortList.h"

#include <algorithm>

#include "link/PortIdentity.h"

#ifdef _WIN32
#include "link/WinSerialPort.h"
#else
#include <QSerialPortInfo>
#endif

namespace {

std::vector<std::string> systemPorts() {
#ifdef _WIN32
    return WindowsSerialPortNames();
#else
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.push_back(info.systemLocation().toStdString());
    }
    // Sorted as text, so "ttyUSB10" comes before "ttyUSB2".
    std::sort(ports.begin(), ports.end());
    return ports;
#endif
}

}  // namespace

std::vector<std::string> serialPorts(const std::vector<std::string>& extra) {
    std::vector<std::string> ports = systemPorts();
    // The names that stay with an adapter whatever order it was plugged in.
    const std::vector<std::string> stable = StableSerialPortNames();
    ports.insert(ports.end(), stable.begin(), stable.end());
    for (const std::string& port : extra) {
        // Extras are checked against everything gathered so far, so one given twice, or already
        // found, is added once.
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}
