#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QWidget;

class DeviceList;
class DeviceView;
class Session;

// The connection list (1000) shows the session's DeviceList, which changes on
// the main thread only, so whoever looks up a line by position finds its
// address beside it.

// The first line, from the top, that begins with `prefix` regardless of
// letter case; -1 when there is none.
int findLineWithPrefix(const DeviceList& list, const QString& prefix);

// Appends a line with its address at the end of the list. Selects nothing.
void appendDeviceLine(Session& session, const QString& line, uint8_t address, uint32_t rate = 0);

// Inserts a line found by a search, kept in the order the search walks: by
// address among the lines found at the same rate, after every other line.
void insertFoundDeviceLine(Session& session, const QString& line, uint8_t address, uint32_t rate);

// Removes line `row` with its address, leaving no line selected and raising
// no selection notice. A row outside the list is ignored.
void removeDeviceLine(Session& session, DeviceView& view, int row);

// Empties the list without a selection notice.
void clearDeviceLines(Session& session, DeviceView& view);

// "Добавить": asks for an address and adds its line unless it is listed.
void addDeviceCommand(Session& session, QWidget* dialogParent);

// "Удалить": removes the selected line; false when none was selected.
bool deleteDeviceCommand(Session& session, DeviceView& view);

// Lines for `addresses` as "Добавить" makes them; one already listed is
// left out. Returns the row of the first address's line, -1 for none.
int addDeviceLines(Session& session, const QStringList& addresses);

// The addresses a device can have; 0 is the broadcast.
constexpr int kFirstDeviceAddress = 1;
constexpr int kLastDeviceAddress = 247;
// Said when "Добавить" or --device is given anything else.
inline constexpr const char* kBadAddressText = "Номер устройства: число от 1 до 247";

// The address typed into the add-device dialog: a decimal number from 1 to
// 247, blanks around it allowed; nothing for anything else.
std::optional<uint8_t> parseDeviceAddress(const QString& text);
