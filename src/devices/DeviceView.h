#pragma once

#include <cstdint>

// What the device network needs of the form besides the selected device's
// model (SelectedDeviceModel), in the user's terms. Main thread only.
class DeviceView {
  public:
    // The connection list shows the session's DeviceList; these touch only
    // its selection, and raise no selection notice.
    virtual int selectedLine() const = 0;  // -1 when none is selected
    virtual void clearSelectionQuietly() = 0;
    // Selects a line as the program, not the user, does.
    virtual void selectLineQuietly(int row) = 0;

    // A wait cursor while a device is being read or configured.
    virtual void showBusy(bool busy) = 0;

    // The search: its button's text and the progress bar.
    virtual void showSearchRunning(bool running) = 0;
    virtual void showSearchProgress(int address) = 0;
    // The baud pane shows `baudRate`: the rate a search across rates tries,
    // or the port's own again.
    virtual void showLineRate(uint32_t baudRate) = 0;

  protected:
    ~DeviceView() = default;
};
