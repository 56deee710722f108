#pragma once

#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>

#include "link/BaudRates.h"

// The line parameters the user chooses from (the rates: kBaudRates). A
// stored setting is a position in one of these tables, and the settings
// dialog lists the same entries in the same order.
inline constexpr std::array<uint8_t, 4> kDataBitsValues{5, 6, 7, 8};
inline constexpr std::array<uint8_t, 5> kParityCodes{0, 1, 2, 3, 4};  // none odd even mark space
inline constexpr std::array<uint8_t, 3> kStopBitsCodes{0, 1, 2};      // one, one and a half, two

// The ports the user can choose from: the machine's serial ports and every
// port named on the command line, sorted case-insensitively, each once. A
// machine port that has a stable name (/dev/serial/by-id) is offered under
// that name, which stays with the adapter whatever order it was plugged in.
// The settings dialog and the start-up open both use this one order.
QStringList EnumeratePorts();

// The position of `name` in `ports`: the entry itself, or else the entry
// that leads to the same device (a stored /dev/ttyUSB0 now offered under
// its stable name); -1 when there is none.
int findPort(const QStringList& ports, const QString& name);

// Where the stable names are looked up; tests give a folder of their own,
// an empty text restores the system's.
QString stableNamesDir();
void setStableNamesDir(const QString& dir);

// Ports given with --port PATH; they are listed even when the machine's
// enumeration does not show them (pseudo-terminals).
void setCommandLinePorts(const QStringList& paths);
// The ports given on the command line, in their order.
QStringList commandLinePorts();

// Where the machine's own ports come from (by default Qt SerialPort's list
// of device paths; on Windows the registry's port map). Tests give a fixed list; an empty function
// restores the default.
using SystemPortLister = std::function<QStringList()>;
void setSystemPortLister(SystemPortLister lister);
