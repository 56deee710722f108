/*
 * Keeps the port choice in a QSettings store. A readable record needs five numeric table
 * positions; name, address and echo are optional extras. storedSettingsExist() asks for less than
 * readPortSettings(), so a store can count as holding settings and still yield none. Writing ends
 * with a sync, whose outcome is the result.
 */
#include "settings/PortSettings.h"

#include <QSettings>
#include <array>

#include "settings/SettingsKeys.h"

namespace {

// Paired by position with the fields array in readPortSettings(): entry 1, the baud key, fills
// baudIndex. Reordering one list alone would load values into the wrong settings.
const std::array<const char*, 5> kIndexKeys{
    SettingsKeys::kPortIndex, SettingsKeys::kBaudIndex, SettingsKeys::kDataBitsIndex,
    SettingsKeys::kParityIndex, SettingsKeys::kStopBitsIndex};

}  // namespace

std::unique_ptr<QSettings> openSettingsStore() {
#ifdef Q_OS_WIN
    // Per user, so that saving needs no administrator rights.
    return std::make_unique<QSettings>(QString::fromUtf8(SettingsKeys::kWindowsKey),
                                       QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromUtf8(SettingsKeys::kOrganization),
                                       QString::fromUtf8(SettingsKeys::kApplication));
#endif
}

std::optional<PortSettings> readMachinePortSettings() {
#ifdef Q_OS_WIN
    QSettings machine(QString::fromUtf8(SettingsKeys::kWindowsMachineKey), QSettings::NativeFormat);
    if (storedSettingsExist(machine)) {
        return readPortSettings(machine);
    }
#endif
    return std::nullopt;
}

bool storedSettingsExist(QSettings& store) {
    for (const char* key : kIndexKeys) {
        if (store.contains(key)) {
            return true;
        }
    }
    // The echo key alone does not count as stored settings.
    return store.contains(SettingsKeys::kPortName) || store.contains(SettingsKeys::kLineAddress);
}

std::optional<int32_t> readStoredIndex(QSettings& store, const char* key) {
    const QVariant value = store.value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    // Going through text reads a stored integer and a stored string alike: "3" gives 3, "-1" gives
    // -1, "x" gives nullopt.
    const int number = value.toString().toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

std::optional<QString> readStoredPortName(QSettings& store) {
    const QVariant value = store.value(SettingsKeys::kPortName);
    if (!value.isValid()) {
        return std::nullopt;
    }
    // A name stored as empty text comes back as an empty string, not as nullopt.
    return value.toString();
}

std::optional<QString> readStoredLineAddress(QSettings& store) {
    const QString address = store.value(SettingsKeys::kLineAddress).toString();
    if (address.isEmpty()) {
        return std::nullopt;
    }
    return address;
}

std::optional<QString> chosenLine(const PortSettings& settings) {
    return settings.lineAddress ? settings.lineAddress : settings.portName;
}

bool readStoredEcho(QSettings& store) {
    // An empty optional does not equal 1, so a missing or non-numeric value reads as off, as does
    // 2.
    return readStoredIndex(store, SettingsKeys::kLineEcho) == 1;
}

std::optional<PortSettings> readPortSettings(QSettings& store) {
    PortSettings settings;
    std::array<int32_t*, 5> fields{&settings.portIndex, &settings.baudIndex,
                                   &settings.dataBitsIndex, &settings.parityIndex,
                                   &settings.stopBitsIndex};
    for (size_t i = 0; i < kIndexKeys.size(); ++i) {
        const auto value = readStoredIndex(store, kIndexKeys[i]);
        if (!value) {
            return std::nullopt;
        }
        *fields[i] = *value;
    }
    settings.portName = readStoredPortName(store);
    settings.lineAddress = readStoredLineAddress(store);
    settings.echo = readStoredEcho(store);
    return settings;
}

bool writePortSettings(QSettings& store, const PortSettings& settings) {
    if (!store.isWritable()) {
        return false;
    }
    store.setValue(SettingsKeys::kPortIndex, settings.portIndex);
    store.setValue(SettingsKeys::kBaudIndex, settings.baudIndex);
    store.setValue(SettingsKeys::kDataBitsIndex, settings.dataBitsIndex);
    store.setValue(SettingsKeys::kParityIndex, settings.parityIndex);
    store.setValue(SettingsKeys::kStopBitsIndex, settings.stopBitsIndex);
    // Without a name, the one already stored stays.
    if (settings.portName) {
        store.setValue(SettingsKeys::kPortName, *settings.portName);
    }
    if (settings.lineAddress) {
        store.setValue(SettingsKeys::kLineAddress, *settings.lineAddress);
    } else {
        // An old address left here would win over the port's name in chosenLine() after the next
        // reading.
        store.remove(SettingsKeys::kLineAddress);
    }
    store.setValue(SettingsKeys::kLineEcho, settings.echo ? 1 : 0);
    // Writes the cached changes out now, so that status() can report a failed write.
    store.sync();
    return store.status() == QSettings::NoError;
}
