#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "line/PollSchedule.h"

// When to read a device's identity (its serial number names its recording):
// on its first answer, and again while it stays unknown. A device whose
// read failed is read again when it answers after a silence (kAfterSilence
// after the last try at the soonest), else at a rate that halves with each
// failure down to once every kLongestRetry. A device once known is not read
// again until forgetAll() (a port opened anew).
//
// Plain data, no clock of its own: its user passes the time.
class IdentityWatch {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kAfterSilence{2};
    static constexpr std::chrono::seconds kFirstRetry{10};
    static constexpr std::chrono::seconds kLongestRetry{600};

    // A poll of `device`, answered or not: true when its identity is to be
    // read now, and it is then taken as being read until read() tells.
    bool polled(PolledDevice device, bool answered, Clock::time_point now);
    // Its identity is being read by someone else (a selection).
    void reading(PolledDevice device);
    // A read has ended: `known` when it gave the serial number.
    void read(PolledDevice device, bool known, Clock::time_point now);
    // Every identity is to be read anew.
    void forgetAll() { devices_.clear(); }

    bool known(PolledDevice device) const;

  private:
    struct State {
        bool known = false;
        bool reading = false;
        bool silentSince = false;  // a poll went unanswered since the last try
        int failures = 0;
        Clock::time_point lastTry;
    };
    using Key = std::pair<uint8_t, uint32_t>;
    static Key keyOf(PolledDevice d) { return {d.address, d.rate}; }

    std::map<Key, State> devices_;
};
