#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "link/DeviceIdentity.h"

// The values one polling tick shows: truncated, or none without an answer.
struct TickValues {
    bool answered = false;
    float pressure = 0.0f;
    float temperature = 0.0f;
};

// What the device network needs of the form, in the user's terms. Main
// thread only.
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
    // The fields read so far; calibrations become available for their models.
    virtual void showIdentity(const DeviceIdentity& identity) = 0;
    // The identity's labels go blank.
    virtual void clearIdentity() = 0;
    virtual void showLinkState(const QString& text) = 0;
    // One tick: the time axis, the level bar, the chart and the edits. The
    // sample's time is UTC seconds; the form shows it in local time.
    virtual void showTick(const TickValues& values, int64_t sampleUtc) = 0;
    // The polling has ended: the values go blank (no value is not 0).
    virtual void showPollingStopped() = 0;

    // The search: its button's text and the progress bar.
    virtual void showSearchRunning(bool running) = 0;
    virtual void showSearchProgress(int address) = 0;
    // The baud pane shows `baudRate`: the rate a search across rates tries,
    // or the port's own again.
    virtual void showLineRate(uint32_t baudRate) = 0;

  protected:
    ~DeviceView() = default;
};
