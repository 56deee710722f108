#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "window/CTolmexApp.h"

namespace {

// Until the window's platform is up, Qt's complaints are held back: without
// a display it would print several lines and abort, where one line and
// status 1 tell a user (or a service) what is wrong.
QString heldMessages;

void holdStartMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        heldMessages += message + '\n';
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("vorn: no display to open the window on (DISPLAY is not set)\n", stderr);
    } else {
        std::fprintf(
            stderr, "vorn: cannot open the window on the display %s\n",
            display.isEmpty() ? qgetenv("WAYLAND_DISPLAY").constData() : display.constData());
    }
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        QCoreApplication core(argc, argv);
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    }
    if (const QString fault = badPortAddress(argc, argv); !fault.isEmpty()) {
        std::fprintf(stderr, "vorn: %s\n", fault.toLocal8Bit().constData());
        return 2;
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdStartMessages);
    CTolmexApp app(argc, argv);
    qInstallMessageHandler(previous);
    if (!heldMessages.isEmpty()) {
        std::fputs(qPrintable(heldMessages), stderr);
    }
    if (!app.InitInstance()) {
        return app.startStatus();
    }
    return app.exec();
}
