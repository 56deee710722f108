#pragma once

#include <QString>
#include <cstdint>

// What the port commands need of the form.
class PortView {
  public:
    // The port is open: the connection buttons work and the status bar shows
    // the line settings.
    virtual void showPortOpen(const QString& portName, uint32_t baudRate, int byteSize, int parity,
                              int stopBits) = 0;
    // The buttons and panes of a form without a port.
    virtual void showNoPortState() = 0;
    // true: the port went away under the program; the form shows no port
    // and the link pane says "Порт потерян". false: that is over (the port
    // is back, or the user closed it), and the pane no longer says so.
    virtual void showPortLost(bool lost) = 0;
    // Empties the connection list (and the device list behind it) without a
    // selection notice.
    virtual void clearDeviceLines() = 0;

  protected:
    ~PortView() = default;
};
