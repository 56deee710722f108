#pragma once

#include <QString>
#include <cstdint>

#include "devices/DeviceView.h"
#include "devices/PortView.h"
#include "keeping/NoticeView.h"

class CTolmexView;
class Session;
class SelectedDeviceModel;
class TrendPanel;
struct DeviceIdentity;
struct FormWidgets;

// What the subsystems ask of the form, in the user's terms, done on its
// widgets; and the form's parts (the data exchange's fields, the identity's
// labels, the level bar, the chart, the status bar) following the selected
// device's model. Main thread only.
class FormViews : public PortView, public DeviceView, public NoticeView {
  public:
    FormViews(CTolmexView& form, FormWidgets& widgets, TrendPanel& trend, Session& session,
              SelectedDeviceModel& model);

    // --- PortView ---
    void showPortOpen(const QString& portName, uint32_t baudRate, int byteSize, int parity,
                      int stopBits) override;
    void showNoPortState() override;
    void showPortLost(bool lost) override;
    void clearDeviceLines() override;

    // --- DeviceView ---
    int selectedLine() const override;
    void clearSelectionQuietly() override;
    void selectLineQuietly(int row) override;
    void showBusy(bool busy) override;
    void showSearchRunning(bool running) override;
    void showSearchProgress(int address) override;
    void showLineRate(uint32_t baudRate) override;

    // --- NoticeView ---
    void showNotice(const QString& text) override;

    // The program is changing the selection: the form is not to take it
    // for the user's.
    bool selectingQuietly() const { return quietSelection_; }
    // Takes back every wait cursor still shown.
    void endBusy();

  private:
    void followModel();
    void showIdentity(const DeviceIdentity& read);
    void clearIdentity();
    void enableCalibrations();

    CTolmexView& form_;
    FormWidgets& w_;
    TrendPanel& trend_;
    Session& session_;
    SelectedDeviceModel& model_;
    int busyCount_ = 0;
    // A model with calibrations has been shown; they stay offered for every
    // later device, but only while there is a port to send them on.
    bool calibrationsOffered_ = false;
    bool portUsable_ = false;
    bool quietSelection_ = false;
};
