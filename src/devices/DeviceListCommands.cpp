// "Добавить" and "Удалить" of the connection list, and the operations that
// keep the list and the DeviceList alike.

#include "devices/DeviceListCommands.h"

#include <cstdint>
#include <optional>

#include "devices/DeviceView.h"
#include "dialogs/CDevDialog.h"
#include "dialogs/Prompts.h"
#include "session/Session.h"

int findLineWithPrefix(const DeviceList& list, const QString& prefix) {
    for (size_t row = 0; row < list.size(); ++row) {
        if (list.lineText(row).startsWith(prefix, Qt::CaseInsensitive)) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

void appendDeviceLine(Session& session, const QString& line, uint8_t address, uint32_t rate) {
    session.deviceList().append(line, address, rate);
}

void insertFoundDeviceLine(Session& session, const QString& line, uint8_t address, uint32_t rate) {
    size_t row = session.deviceList().size();
    // Walks back from the end past larger addresses at the same rate. With 3, 7 and 9 at the end,
    // 5 goes in between 3 and 7; a line at another rate stops the walk, and an equal address stays
    // ahead of the new one.
    while (row > 0 && session.deviceList().rateAt(row - 1) == rate &&
           session.deviceList().at(row - 1) > address) {
        --row;
    }
    session.deviceList().insert(row, line, address, rate);
}

void removeDeviceLine(Session& session, DeviceView& view, int row) {
    if (row < 0 || static_cast<size_t>(row) >= session.deviceList().size()) {
        return;
    }
    // The selection goes first, while its row still exists; after the removal the same number
    // could mean the next device.
    view.clearSelectionQuietly();
    session.deviceList().removeAt(static_cast<size_t>(row));
}

void clearDeviceLines(Session& session, DeviceView& view) {
    view.clearSelectionQuietly();
    session.deviceList().clear();
}
std::optional<uint8_t> parseDeviceAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    // Three characters are enough for 247 and keep toInt() far from overflow. "005" passes as 5,
    // while "0005" is refused.
    if (trimmed.isEmpty() || trimmed.size() > 3) {
        return std::nullopt;
    }
    for (QChar c : trimmed) {
        // Only the ASCII digits pass, so a sign, a blank inside the number or another script's
        // digits are refused; QChar::isDigit() would let the last of these through.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    const int value = trimmed.toInt();
    // 0 is the broadcast, which every device on the line would obey; 248
    // and up are reserved.
    if (value < kFirstDeviceAddress || value > kLastDeviceAddress) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

void addDeviceCommand(Session& session, QWidget* dialogParent) {
    CDevDialog dialog(dialogParent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const std::optional<uint8_t> address = parseDeviceAddress(dialog.addressText);
    if (!address) {
        prompts().message(kBadAddressText, "Tolmex", PromptIcon::Warning);
        return;
    }
    // The number as polled, so that 05 and 5 are one line; the blank after
    // it keeps 12 from matching the line of 123.
    const QString line = QString::number(*address) + ' ';
    if (findLineWithPrefix(session.deviceList(), line) >= 0) {
        prompts().message("Устройство уже в списке", "Tolmex", PromptIcon::Warning);
        return;
    }
    // The rate is left at its default of 0, which means the port's own setting.
    appendDeviceLine(session, line, *address);
}

bool deleteDeviceCommand(Session& session, DeviceView& view) {
    const int row = view.selectedLine();
    if (row < 0) {
        prompts().message("Ничего не выбрано", "Внимание", PromptIcon::Warning);
        return false;
    }
    removeDeviceLine(session, view, row);
    return true;
}

// For "x", "7", "07", "9" on an empty list, "x" is skipped, the two spellings of 7 share row 0, 9
// gets row 1, and the result is 0.
int addDeviceLines(Session& session, const QStringList& addresses) {
    int first = -1;
    for (const QString& text : addresses) {
        const std::optional<uint8_t> address = parseDeviceAddress(text);
        if (!address) {
            continue;
        }
        const QString line = QString::number(*address) + ' ';
        // An address already listed still counts for the result: if it is the first valid one, its
        // existing row is returned.
        int row = findLineWithPrefix(session.deviceList(), line);
        if (row < 0) {
            appendDeviceLine(session, line, *address);
            row = static_cast<int>(session.deviceList().size()) - 1;
        }
        if (first < 0) {
            first = row;
        }
    }
    return first;
}
