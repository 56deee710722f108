#include "settings/PortTables.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace {

QStringList& commandLinePorts() {
    static QStringList ports;
    return ports;
}

SystemPortLister& systemLister() {
    static SystemPortLister lister;
    return lister;
}

QStringList machinePorts() {
    QStringList paths;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        paths << info.systemLocation();
    }
    return paths;
}

}  // namespace

QStringList EnumeratePorts() {
    QStringList ports = systemLister() ? systemLister()() : machinePorts();
    ports << commandLinePorts();
    ports.removeAll(QString());
    std::sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    ports.removeDuplicates();
    return ports;
}

void SetCommandLinePorts(const QStringList& paths) {
    commandLinePorts() = paths;
}

void SetSystemPortLister(SystemPortLister lister) {
    systemLister() = std::move(lister);
}
