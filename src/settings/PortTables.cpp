#include "settings/PortTables.h"

#include <QFileInfo>
#include <algorithm>

#include "link/PortIdentity.h"

#ifdef _WIN32
#include "link/WinSerialPort.h"
#else
#include <QSerialPortInfo>
#endif

namespace {

QStringList& givenCommandLinePorts() {
    static QStringList ports;
    return ports;
}

SystemPortLister& systemLister() {
    static SystemPortLister lister;
    return lister;
}

QString& givenStableNamesDir() {
    static QString dir;
    return dir;
}

// The device a name leads to, links resolved; empty when there is none.
QString deviceOf(const QString& name) {
    return QFileInfo(name).canonicalFilePath();
}

// Each machine port under its stable name where it has one; stable names of
// devices the machine's list missed are offered too.
QStringList withStableNames(QStringList ports) {
    for (const std::string& stable : StableSerialPortNames(stableNamesDir().toStdString())) {
        const QString name = QString::fromStdString(stable);
        const QString device = deviceOf(name);
        if (device.isEmpty()) {
            continue;
        }
        bool replaced = false;
        for (QString& port : ports) {
            if (deviceOf(port) == device) {
                port = name;
                replaced = true;
            }
        }
        if (!replaced) {
            ports << name;
        }
    }
    return ports;
}

QStringList machinePorts() {
    QStringList paths;
#ifdef _WIN32
    // No Qt SerialPort on Windows: the registry's port map is the same list.
    for (const std::string& name : WindowsSerialPortNames()) {
        paths << QString::fromStdString(name);
    }
#else
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        paths << info.systemLocation();
    }
#endif
    return paths;
}

}  // namespace

QStringList EnumeratePorts() {
    QStringList ports = withStableNames(systemLister() ? systemLister()() : machinePorts());
    // A port named on the command line is offered as the user wrote it.
    ports << givenCommandLinePorts();
    ports.removeAll(QString());
    std::sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    ports.removeDuplicates();
    return ports;
}

int findPort(const QStringList& ports, const QString& name) {
    if (const auto exact = ports.indexOf(name); exact >= 0 || name.isEmpty()) {
        return static_cast<int>(exact);
    }
    const QString device = deviceOf(name);
    if (device.isEmpty()) {
        return -1;
    }
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (deviceOf(ports[i]) == device) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString stableNamesDir() {
    return givenStableNamesDir().isEmpty() ? QString::fromUtf8(kStableSerialNamesDir)
                                           : givenStableNamesDir();
}

void setStableNamesDir(const QString& dir) {
    givenStableNamesDir() = dir;
}

void setCommandLinePorts(const QStringList& paths) {
    givenCommandLinePorts() = paths;
}

QStringList commandLinePorts() {
    return givenCommandLinePorts();
}

void setSystemPortLister(SystemPortLister lister) {
    systemLister() = std::move(lister);
}
