#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

// The stored choice of port and line settings: a position in each of the
// port parameter tables, plus the chosen port's name. A position of -1 means
// that list had no selection.
struct PortSettings {
    int32_t portIndex = 0;
    int32_t baudIndex = 3;      // 1200 bit/s
    int32_t dataBitsIndex = 3;  // 8 data bits
    int32_t parityIndex = 0;    // no parity
    int32_t stopBitsIndex = 0;  // one stop bit
    // The name of the chosen port; absent in settings that only hold the
    // positions.
    std::optional<QString> portName;
    // The network address when the chosen line is one; the port's name and
    // position then keep the machine's port chosen before.
    std::optional<QString> lineAddress{};
    // The adapter hears its own requests; off where nothing is stored.
    bool echo = false;
};

// The settings file: an INI file in the user's configuration folder on
// Linux ("ООО Мирволант/vorn.ini"), the current user's registry key
// "Software\ООО Мирволант" on Windows.
std::unique_ptr<QSettings> openSettingsStore();

// The port settings kept for every user of the machine (the machine's
// registry key on Windows), read when the user's store holds none: a normal
// user cannot write there, so the user's own store comes first. Nothing on
// Linux.
std::optional<PortSettings> readMachinePortSettings();

// True when the store holds any of the port settings.
bool storedSettingsExist(QSettings& store);

// The five positions, the name, the address and the echo setting; nullopt when one of
// the five is missing or is not a number.
std::optional<PortSettings> readPortSettings(QSettings& store);

// Each of the five positions on its own; nullopt when missing or not a number.
std::optional<int32_t> readStoredIndex(QSettings& store, const char* key);
std::optional<QString> readStoredPortName(QSettings& store);
std::optional<QString> readStoredLineAddress(QSettings& store);
// True only for a stored 1.
bool readStoredEcho(QSettings& store);

// Writes all five positions, the name (when it has one), the network
// address (removed when there is none) and the echo setting. False when the
// store cannot be written.
bool writePortSettings(QSettings& store, const PortSettings& settings);

// The line the settings choose: the network address when there is one,
// else the port's name (absent when only positions are stored).
std::optional<QString> chosenLine(const PortSettings& settings);
