#pragma once

#include <functional>
#include <memory>

#include "link/Transactions.h"

class ConfigurationEvents;
class DeviceView;
class HistoryRecorder;
class QWidget;
class SelectedDevice;
class Session;

// The menu "Датчик" (new address, new baud rate) and the group
// "Калибровка". Their dialogs and boxes belong to the main thread; their
// transactions are commands of the line's owner, which get the line between
// two polls, so the window stays live while a device is slow or silent. One
// command runs at a time; another asked for meanwhile is ignored. Each
// command that reaches the device goes to its trail, with the recorder's
// journals.
class DeviceConfiguration {
  public:
    DeviceConfiguration(Session& session, DeviceView& view, SelectedDevice& selected,
                        HistoryRecorder* recorder = nullptr);
    ~DeviceConfiguration();

    void changeAddress(QWidget* dialogParent);
    void changeBaudRate(QWidget* dialogParent);
    void calibrate(CalibrationKind kind);

    // True from a command's transactions until its last box has been shown.
    bool busy() const { return busy_; }
    // Told once the device has taken a calibration.
    std::function<void()> calibrated;

  private:
    // Runs `work` as a command of the line's owner, then `done` with its
    // result on the main thread.
    template <typename Work, typename Done>
    void runOnLine(Work work, Done done);

    Session& session_;
    DeviceView& view_;
    SelectedDevice& selected_;
    std::unique_ptr<ConfigurationEvents> events_;
    bool busy_ = false;
};
