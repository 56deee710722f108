#include "cli/PortList.h"

#include <QSerialPortInfo>
#include <algorithm>

#include "link/PortIdentity.h"

std::vector<std::string> serialPorts(const std::vector<std::string>& extra) {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.push_back(info.systemLocation().toStdString());
    }
    std::sort(ports.begin(), ports.end());
    // The names that stay with an adapter whatever order it was plugged in.
    const std::vector<std::string> stable = StableSerialPortNames();
    ports.insert(ports.end(), stable.begin(), stable.end());
    for (const std::string& port : extra) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}
