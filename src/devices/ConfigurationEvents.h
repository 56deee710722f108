#pragma once

#include <QObject>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "line/LineOwner.h"
#include "recording/DeviceEvents.h"

class HistoryRecorder;
class QTimer;
class Session;

// The window's configuration commands in their devices' trails: the
// readings just before a command come from the device's own polls of the
// last few seconds, those after from its polls of the few seconds that
// follow, waited for on timers so the window stays live. Nothing is kept
// without journals (the recorder's folder is the trails'). Main thread;
// the trails are written on a pool thread.
class ConfigurationEvents : public QObject {
  public:
    ConfigurationEvents(Session& session, HistoryRecorder* recorder,
                        std::chrono::milliseconds span = std::chrono::seconds(3));
    ~ConfigurationEvents() override;

    // The device's serial number, as the device list knows it.
    std::optional<uint16_t> serialOf(PolledDevice device) const;
    // The mean of the device's answered polls of the last span.
    std::optional<ReadingMean> recentReadings(PolledDevice device) const;

    // `event` goes to the trail of `device` once `after` (where the device
    // answers now) has been polled for a span, with those readings. When
    // the device's key differs at `after` (a device without a serial number
    // at a new address), its trail follows there.
    void recordAfterPolls(DeviceEvent event, PolledDevice device, PolledDevice after);
    // `event` goes to the trail of `device` at once, without readings after.
    void recordNow(const DeviceEvent& event, PolledDevice device);

  private:
    using Clock = std::chrono::steady_clock;
    struct Reading {
        Clock::time_point at;
        PolledDevice device;
        float pressure = 0;
        float temperature = 0;
    };
    struct Pending {
        DeviceEvent event;
        PolledDevice device;
        PolledDevice after;
        std::string key;  // the device's when the command ran
        Clock::time_point since;
        Clock::time_point due;
        Clock::time_point latest;  // written then even with no poll after
    };

    void onPolled(const PollReport& report);
    void writeDue();
    void write(const DeviceEvent& event, const std::string& key, PolledDevice device,
               PolledDevice after);
    std::optional<ReadingMean> readingsOf(PolledDevice device, Clock::time_point since) const;

    Session& session_;
    HistoryRecorder* recorder_;
    const std::chrono::milliseconds span_;
    std::deque<Reading> recent_;  // every device's answered polls of the last span or more
    std::vector<Pending> pending_;
    QTimer* timer_;
};
