// The menu "Порт": opening a port with the settings dialog, and closing it.

#include <QListWidget>
#include <QPushButton>
#include <new>

#include "app/CTolmexView.h"
#include "app/Prompts.h"
#include "settings/CMyDialog.h"
#include "settings/CMyStatusBar.h"
#include "settings/StoredPort.h"

namespace {

// Marks the port closed, so that a worker still holding it does no more
// I/O, and drops the form's reference.
void releasePort(SerialPortPtr& port) {
    if (port) {
        port->close();
        port.reset();
    }
}

}  // namespace

void CTolmexView::showNoPortState() {
    searchButton->setEnabled(false);
    addButton->setEnabled(false);
    deleteButton->setEnabled(false);
    statusBar->ClearLineSettings();
}

void CTolmexView::OnPortOpen() {
    const bool hadPort = port != nullptr;
    releasePort(port);
    // Whatever happens below, a form whose port has just gone must not look
    // as if it still had one.
    if (hadPort) {
        showNoPortState();
    }

    CMyDialog dialog;
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    try {
        port = OpenSerialPort(dialog.baudRate, dialog.portName.toStdString(), dialog.byteSize,
                              dialog.parity, dialog.stopBits, ReportPortOpenFailure);
    } catch (const SerialPortError& failure) {
        prompts().message(QString::fromStdString(failure.what()), "Ошибка", PromptIcon::None);
        return;
    } catch (const std::bad_alloc&) {
        prompts().message("Невозможно открыть порт", "Ошибка", PromptIcon::None);
        return;
    }
    searchButton->setEnabled(true);
    addButton->setEnabled(true);
    deleteButton->setEnabled(true);
    statusBar->ShowLineSettings(dialog.portName, dialog.baudRate, dialog.byteSize, dialog.parity,
                                dialog.stopBits);
}

void CTolmexView::OnPortClose() {
    {
        // Emptying the list is not a selection.
        const QSignalBlocker quiet(connectionList);
        connectionList->clear();
    }
    deviceList.clear();
    stopEvent.set();
    deviceContext.reset();
    if (!port) {
        return;
    }
    releasePort(port);
    showNoPortState();
}
