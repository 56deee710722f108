// "Добавить" and "Удалить" of the connection list, and the operations that
// keep the list and the DeviceList alike.

#include "network/DeviceListCommands.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <cstdint>

#include "app/CTolmexView.h"
#include "app/Prompts.h"
#include "network/CDevDialog.h"

int selectedLine(const QListWidget& list) {
    const QList<QListWidgetItem*> selected = list.selectedItems();
    return selected.isEmpty() ? -1 : list.row(selected.first());
}

int findLineWithPrefix(const QListWidget& list, const QString& prefix) {
    for (int row = 0; row < list.count(); ++row) {
        if (list.item(row)->text().startsWith(prefix, Qt::CaseInsensitive)) {
            return row;
        }
    }
    return -1;
}

void appendDeviceLine(CTolmexView& view, const QString& line, uint8_t address) {
    const QSignalBlocker quiet(view.connectionList);
    view.connectionList->addItem(line);
    view.deviceList.append(address);
}

void removeDeviceLine(CTolmexView& view, int row) {
    if (row < 0 || row >= view.connectionList->count() ||
        static_cast<size_t>(row) >= view.deviceList.size()) {
        return;
    }
    // Taking the current line away would make a neighbour current, which is
    // no choice of the user's.
    const QSignalBlocker quiet(view.connectionList);
    delete view.connectionList->takeItem(row);
    view.connectionList->clearSelection();
    view.connectionList->setCurrentRow(-1);
    view.deviceList.removeAt(static_cast<size_t>(row));
}

void clearDeviceLines(CTolmexView& view) {
    const QSignalBlocker quiet(view.connectionList);
    view.connectionList->clear();
    view.deviceList.clear();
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
        value = (value * 10 + static_cast<uint32_t>(text[i].unicode() - '0')) & 0xFF;
        ++i;
    }
    return static_cast<uint8_t>(negative ? (0x100 - value) & 0xFF : value);
}

void CTolmexView::OnAddDevice() {
    CDevDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The blank after the address keeps 12 from matching the line of 123.
    const QString line = dialog.addressText + ' ';
    if (findLineWithPrefix(*connectionList, line) >= 0) {
        prompts().message("Устройство уже в списке", "Tolmex", PromptIcon::Warning);
        return;
    }
    appendDeviceLine(*this, line, parseDeviceAddress(dialog.addressText));
}

void CTolmexView::OnDeleteDevice() {
    const int row = selectedLine(*connectionList);
    if (row < 0) {
        prompts().message("Ничего не выбрано", "Внимание", PromptIcon::Warning);
        return;
    }
    removeDeviceLine(*this, row);
    stopEvent.set();
}
