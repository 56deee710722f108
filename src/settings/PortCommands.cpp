// The menu "Порт": opening a port with the settings dialog, and closing it.

#include "settings/PortCommands.h"

#include <new>

#include "session/Session.h"
#include "settings/CMyDialog.h"
#include "settings/PortRecovery.h"
#include "settings/PortView.h"
#include "settings/StoredPort.h"
#include "ui/Prompts.h"

void OpenPortCommand(Session& session, PortView& view, PortRecovery& recovery) {
    recovery.stop();
    // Read before releasePort(), which drops the session's reference; afterwards the two cases
    // could not be told apart.
    const bool hadPort = session.port != nullptr;
    session.releasePort();
    // Whatever happens below, a form whose port has just gone must not look
    // as if it still had one.
    if (hadPort) {
        view.showNoPortState();
    }

    CMyDialog dialog;
    // Cancelling leaves the session without a port, since the one in use was released before the
    // dialog opened.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    try {
        TakeOpenedPort(session,
                       OpenSerialPort(dialog.portName.toStdString(),
                                      LineSettings{dialog.baudRate, dialog.byteSize, dialog.parity,
                                                   dialog.stopBits, dialog.echo}));
    } catch (const SerialPortError& failure) {
        const QString text = QString::fromStdString(failure.fullText());
        ReportPortOpenFailure(text.toStdString());
        prompts().message(text, "Ошибка", PromptIcon::None);
        return;
    } catch (const std::bad_alloc&) {
        // Running out of memory brings no reason text with it, so a fixed message is shown, and
        // only once.
        prompts().message("Невозможно открыть порт", "Ошибка", PromptIcon::None);
        return;
    }
    // Reached only after opening and taking over have both succeeded, since each handler returns.
    view.showPortOpen(dialog.portName, dialog.baudRate, dialog.byteSize, dialog.parity,
                      dialog.stopBits);
}

void ClosePortCommand(Session& session, PortView& view, PortRecovery& recovery) {
    view.clearDeviceLines();
    session.stopWorker();
    session.deviceContext.reset();
    recovery.stop();
    // With no port there is nothing to release, but the device lines, the worker, the current
    // device and the recovery have been dealt with by now.
    if (!session.port) {
        return;
    }
    session.releasePort();
    view.showNoPortState();
}
