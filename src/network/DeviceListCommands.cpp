// "Добавить" and "Удалить" of the connection list, and the operations that
// keep the list and the DeviceList alike.

#include "network/DeviceListCommands.h"

#include <cstdint>

#include "network/CDevDialog.h"
#include "network/DeviceView.h"
#include "session/Session.h"
#include "ui/Prompts.h"

int findLineWithPrefix(const DeviceList& list, const QString& prefix) {
    for (size_t row = 0; row < list.size(); ++row) {
        if (list.lineText(row).startsWith(prefix, Qt::CaseInsensitive)) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

void appendDeviceLine(Session& session, const QString& line, uint8_t address, uint32_t rate) {
    session.deviceList.append(line, address, rate);
}

// Keeps the lines of one rate in address order by walking back from the end of the list. The walk
// stops at a line of another rate, so the groups never mix, and an equal address goes after the
// one already there. With 3, 7 and 9 listed at this rate, 5 steps over 9 and 7 and lands between 3
// and 7.
void insertFoundDeviceLine(Session& session, const QString& line, uint8_t address, uint32_t rate) {
    size_t row = session.deviceList.size();
    while (row > 0 && session.deviceList.rateAt(row - 1) == rate &&
           session.deviceList.at(row - 1) > address) {
        --row;
    }
    session.deviceList.insert(row, line, address, rate);
}

void removeDeviceLine(Session& session, DeviceView& view, int row) {
    if (row < 0 || static_cast<size_t>(row) >= session.deviceList.size()) {
        return;
    }
    // The selection goes while the row still exists, so it never refers to a line that has been
    // removed.
    view.clearSelectionQuietly();
    session.deviceList.removeAt(static_cast<size_t>(row));
}

void clearDeviceLines(Session& session, DeviceView& view) {
    view.clearSelectionQuietly();
    session.deviceList.clear();
}
uint8_t parseDeviceAddress(const QString& text) {
    qsizetype i = 0;
    auto isBlank = [](QChar c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only the low 8 bits survive, so the digits can be taken modulo 256.
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Masking at each digit keeps the value below 256, so no length of input can overflow:
        // "300" runs 3, 30, then 300 & 0xFF = 44.
        value = (value * 10 + static_cast<uint32_t>(text[i].unicode() - '0')) & 0xFF;
        ++i;
    }
    // A minus sign gives the two's complement in 8 bits: "-1" is 0x100 - 1 = 255. The mask matters
    // for "-0", where 0x100 would otherwise not fit.
    return static_cast<uint8_t>(negative ? (0x100 - value) & 0xFF : value);
}

void AddDeviceCommand(Session& session, QWidget* dialogParent) {
    CDevDialog dialog(dialogParent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The blank after the address keeps 12 from matching the line of 123.
    const QString line = dialog.addressText + ' ';
    if (findLineWithPrefix(session.deviceList, line) >= 0) {
        prompts().message("Устройство уже в списке", "Tolmex", PromptIcon::Warning);
        return;
    }
    appendDeviceLine(session, line, parseDeviceAddress(dialog.addressText));
}

bool DeleteDeviceCommand(Session& session, DeviceView& view) {
    const int row = view.selectedLine();
    if (row < 0) {
        prompts().message("Ничего не выбрано", "Внимание", PromptIcon::Warning);
        return false;
    }
    removeDeviceLine(session, view, row);
    return true;
}

// Returns the row of the first address given, whether it was already listed or has just been
// appended, and -1 for an empty list of addresses. Rows noted earlier stay valid because lines are
// only added at the end. A repeated address finds the line its first occurrence made.
int AddDeviceLines(Session& session, const QStringList& addresses) {
    int first = -1;
    for (const QString& address : addresses) {
        const QString line = address + ' ';
        int row = findLineWithPrefix(session.deviceList, line);
        if (row < 0) {
            appendDeviceLine(session, line, parseDeviceAddress(address));
            row = static_cast<int>(session.deviceList.size()) - 1;
        }
        if (first < 0) {
            first = row;
        }
    }
    return first;
}
