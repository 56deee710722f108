#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

#include "devices/LinkState.h"
#include "link/DeviceIdentity.h"

// The values one polling tick shows: truncated, or none without an answer.
struct TickValues {
    bool answered = false;
    float pressure = 0.0f;
    float temperature = 0.0f;
};

// The selected device as the window shows it: what has been read of its
// identity, its measuring limits, the state of its link and its latest
// values. The line's side of the window writes it; the form, the level bar,
// the chart and the status bar follow its signals. Main thread only.
class SelectedDeviceModel : public QObject {
    Q_OBJECT
  public:
    explicit SelectedDeviceModel(QObject* parent = nullptr) : QObject(parent) {}

    // The identity's fields read so far for the device shown; empty once
    // cleared.
    const DeviceIdentity& identity() const { return identity_; }
    // The limits and the model last read, whatever device they came from:
    // a device that does not tell them is scaled by those of the last. The
    // model is 0 before one has been read.
    uint16_t lowerLimit() const { return lowerLimit_; }
    uint16_t upperLimit() const { return upperLimit_; }
    uint16_t lastModel() const { return lastModel_; }
    const LinkState& linkState() const { return linkState_; }

    // The last answer's values, when it came (UTC seconds), and whether the
    // device has stopped answering since; no time before it has answered.
    float pressure() const { return pressure_; }
    float temperature() const { return temperature_; }
    const std::optional<int64_t>& valuesUtc() const { return valuesUtc_; }
    bool valuesStale() const { return valuesStale_; }

    // Fields read of the device shown (those present).
    void setIdentity(const DeviceIdentity& identity);
    void clearIdentity();
    void setLinkState(const LinkState& state);
    // The port went away (the pane says so) or came back (what said it
    // went away is cleared; any later state stays).
    void setPortLost(bool lost);
    // One tick of the device shown: without an answer the last values stay,
    // stale.
    void tick(const TickValues& values, int64_t sampleUtc);
    // The polling has ended: no values (no value is not 0).
    void clearValues();

  signals:
    // `read` holds the fields just read.
    void identityChanged(const DeviceIdentity& read);
    void identityCleared();
    void linkStateChanged(const LinkState& state);
    void ticked(const TickValues& values, int64_t sampleUtc);
    void valuesCleared();

  private:
    DeviceIdentity identity_;
    uint16_t lowerLimit_ = 0;
    uint16_t upperLimit_ = 0;
    uint16_t lastModel_ = 0;
    LinkState linkState_;
    float pressure_ = 0.0f;
    float temperature_ = 0.0f;
    std::optional<int64_t> valuesUtc_;
    bool valuesStale_ = false;
};
