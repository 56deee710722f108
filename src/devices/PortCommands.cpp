// The menu "Порт": opening a port with the settings dialog, and closing it.

#include "devices/PortCommands.h"

#include <new>

#include "devices/PortRecovery.h"
#include "devices/PortView.h"
#include "devices/StoredPort.h"
#include "dialogs/CMyDialog.h"
#include "dialogs/Prompts.h"
#include "session/Session.h"

bool openPortCommand(Session& session, PortView& view, PortRecovery& recovery) {
    // The open port stays open, and polled, until the dialog's OK asks for
    // another: Cancel leaves everything as it was.
    CMyDialog dialog;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    recovery.stop();
    const bool hadPort = session.port() != nullptr;
    // Closed before the new one opens: it may be the same device.
    session.releasePort();
    // Whatever happens below, a form whose port has just gone must not look
    // as if it still had one.
    if (hadPort) {
        view.showNoPortState();
    }
    const LineSettings line{dialog.baudRate, dialog.byteSize, dialog.parity, dialog.stopBits,
                            dialog.echo};
    try {
        takeOpenedPort(session, OpenSerialPort(dialog.portName.toStdString(), line), line);
    } catch (const SerialPortError& failure) {
        const QString text = portOpenFailureText(failure, dialog.portName);
        reportPortOpenFailure(text.toStdString());
        prompts().message(text, "Ошибка", PromptIcon::None);
        return true;
    } catch (const std::bad_alloc&) {
        prompts().message("Невозможно открыть порт", "Ошибка", PromptIcon::None);
        return true;
    }
    view.showPortOpen(dialog.portName, dialog.baudRate, dialog.byteSize, dialog.parity,
                      dialog.stopBits);
    return true;
}

void closePortCommand(Session& session, PortView& view, PortRecovery& recovery) {
    view.clearDeviceLines();
    session.deselect();
    recovery.stop();
    if (!session.port()) {
        return;
    }
    session.releasePort();
    view.showNoPortState();
}
