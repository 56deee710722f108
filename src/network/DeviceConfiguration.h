#pragma once

#include <functional>

#include "link/Transactions.h"

class DeviceView;
class QWidget;
class SelectedDevice;
class Session;

// The menu "Датчик" (new address, new baud rate) and the group
// "Калибровка". Their dialogs and boxes belong to the main thread; their
// transactions run on a worker of their own, which shares the line with the
// selected-device worker and the search through the port's transaction
// lock, so the window stays live while a device is slow or silent. One
// command runs at a time; another asked for meanwhile is ignored.
class DeviceConfiguration {
  public:
    DeviceConfiguration(Session& session, DeviceView& view, SelectedDevice& selected)
        : session_(session), view_(view), selected_(selected) {}

    void changeAddress(QWidget* dialogParent);
    void changeBaudRate(QWidget* dialogParent);
    void calibrate(CalibrationKind kind);

    // True from a command's transactions until its last box has been shown.
    bool busy() const { return busy_; }

  private:
    // Runs `io` on a worker, then `done` on the main thread.
    void runOffMain(std::function<void()> io, std::function<void()> done);

    Session& session_;
    DeviceView& view_;
    SelectedDevice& selected_;
    bool busy_ = false;
};
