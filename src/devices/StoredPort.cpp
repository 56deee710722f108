#include "devices/StoredPort.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>

#include "devices/PortRecovery.h"
#include "devices/PortView.h"
#include "dialogs/Prompts.h"
#include "link/LineAddress.h"
#include "session/Session.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"
#include "texts/LinkTexts.h"

namespace {

template <typename Table>
bool inTable(int32_t index, const Table& table) {
    return index >= 0 && index < static_cast<int32_t>(table.size());
}

// The port that the stored settings name: the stored name when there is
// one (a port that has gone is not replaced by whichever now has its
// position), otherwise the stored position in the list. The stored name is
// opened as it was chosen, also when the list offers the same device under
// its stable name.
std::optional<QString> storedPort(const PortSettings& settings, const QStringList& ports) {
    // A network line is only found by connecting to it.
    if (settings.lineAddress) {
        return *settings.lineAddress;
    }
    if (settings.portName) {
        // A path the user typed need not be one the machine lists.
        if (findPort(ports, *settings.portName) < 0 && !QFileInfo::exists(*settings.portName)) {
            return std::nullopt;
        }
        return *settings.portName;
    }
    if (settings.portIndex < 0 || settings.portIndex >= ports.size()) {
        return std::nullopt;
    }
    return ports[settings.portIndex];
}

}  // namespace

std::chrono::milliseconds storedAnswerAllowance() {
    constexpr std::chrono::milliseconds kDefault{50};
    const auto store = openSettingsStore();
    const std::optional<int32_t> value = readStoredIndex(*store, SettingsKeys::kAnswerAllowance);
    if (!value || *value < 0 || *value > 5000) {
        return kDefault;
    }
    return std::chrono::milliseconds(*value);
}

bool storeLineRate(uint32_t baudRate) {
    const auto found = std::find(kBaudRates.begin(), kBaudRates.end(), baudRate);
    if (found == kBaudRates.end()) {
        return false;
    }
    const auto store = openSettingsStore();
    if (!store->isWritable()) {
        return false;
    }
    store->setValue(SettingsKeys::kBaudIndex, static_cast<int>(found - kBaudRates.begin()));
    store->sync();
    return store->status() == QSettings::NoError;
}

QString portOpenFailureText(const SerialPortError& failure, const QString& portName) {
    const std::string reason = OpenFailureText(failure.reason());
    return QString::fromStdString(PortStepText(failure.step())) + '\n' + portName +
           (reason.empty() ? QString() : ": " + QString::fromStdString(reason));
}

void reportPortOpenFailure(const std::string& text) {
    prompts().message(QString::fromStdString(text), "Error", PromptIcon::Error, PromptButtons::Ok);
}

void OpenStoredPort(Session& session, PortView& view) {
    const QStringList ports = EnumeratePorts();
    const auto store = openSettingsStore();
    const QStringList given = commandLinePorts();
    std::optional<PortSettings> settings;
    if (storedSettingsExist(*store)) {
        settings = readPortSettings(*store);
    } else {
        settings = readMachinePortSettings();
    }
    // A port named on the command line is opened even on a first start: with
    // the stored line settings when they are its own, else with the defaults.
    if (!given.isEmpty() && (!settings || chosenLine(*settings) != given.front())) {
        settings = PortSettings{};
        if (IsNetworkAddress(given.front().toStdString())) {
            settings->lineAddress = given.front();
        } else {
            settings->portName = given.front();
        }
    }
    if (!settings) {
        return;
    }
    if (!settings || !inTable(settings->baudIndex, kBaudRates) ||
        !inTable(settings->dataBitsIndex, kDataBitsValues) ||
        !inTable(settings->parityIndex, kParityCodes) ||
        !inTable(settings->stopBitsIndex, kStopBitsCodes)) {
        return;
    }
    const auto name = storedPort(*settings, ports);
    if (!name) {
        return;
    }
    const uint32_t baudRate = kBaudRates[settings->baudIndex];
    const uint8_t byteSize = kDataBitsValues[settings->dataBitsIndex];
    const uint8_t parity = kParityCodes[settings->parityIndex];
    const uint8_t stopBits = kStopBitsCodes[settings->stopBitsIndex];
    const LineSettings line{baudRate, byteSize, parity, stopBits, settings->echo};
    try {
        takeOpenedPort(session, OpenSerialPort(name->toStdString(), line), line);
    } catch (const SerialPortError& failure) {
        // One box, and the form stays without a port.
        reportPortOpenFailure(portOpenFailureText(failure, *name).toStdString());
        return;
    } catch (const std::exception&) {
        return;
    }
    view.showPortOpen(*name, baudRate, byteSize, parity, stopBits);
    restoreDeviceLines(*name, session.deviceList());
}

namespace {

// One key per port; its name is hex so that no path character means
// anything to the store.
QString deviceLinesKey(const QString& portName) {
    return QStringLiteral("%1/%2").arg(SettingsKeys::kDeviceLines,
                                       QString::fromLatin1(portName.toUtf8().toHex()));
}

}  // namespace

void storeDeviceLines(const QString& portName, const DeviceList& list) {
    QStringList lines;
    for (size_t i = 0; i < list.size(); ++i) {
        // The line's text last: it may hold anything but a line break.
        lines << QStringLiteral("%1 %2 %3")
                     .arg(list.at(i))
                     .arg(list.rateAt(i))
                     .arg(list.lineText(i).simplified());
    }
    const auto store = openSettingsStore();
    if (lines.isEmpty()) {
        store->remove(deviceLinesKey(portName));
    } else {
        store->setValue(deviceLinesKey(portName), lines);
    }
    store->sync();
}

void restoreDeviceLines(const QString& portName, DeviceList& list) {
    const auto store = openSettingsStore();
    const QStringList lines = store->value(deviceLinesKey(portName)).toStringList();
    for (const QString& stored : lines) {
        const QStringList parts = stored.split(' ');
        if (parts.size() < 3) {
            continue;
        }
        bool addressOk = false;
        bool rateOk = false;
        const uint address = parts[0].toUInt(&addressOk);
        const uint rate = parts[1].toUInt(&rateOk);
        if (!addressOk || !rateOk || address > 255) {
            continue;
        }
        QString text = stored.section(' ', 2);
        // A typed line ends in its blank, which simplified() took away.
        if (!text.contains(' ')) {
            text += ' ';
        }
        list.append(text, static_cast<uint8_t>(address), rate);
    }
}
