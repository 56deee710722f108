#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "recording/DeviceEvents.h"

// The polls of a few seconds, summed as they come: what a device read just
// before and after a command, or while a reference pressure was applied.
class ReadingAverage {
  public:
    void add(float pressure, float temperature) {
        if (count_ == std::numeric_limits<uint16_t>::max()) {
            return;
        }
        pressureSum_ += pressure;
        temperatureSum_ += temperature;
        lowest_ = count_ == 0 ? pressure : std::min(lowest_, pressure);
        highest_ = count_ == 0 ? pressure : std::max(highest_, pressure);
        ++count_;
    }

    uint16_t count() const { return count_; }
    bool empty() const { return count_ == 0; }

    // All zero with no polls.
    ReadingMean mean() const {
        if (count_ == 0) {
            return {};
        }
        return {static_cast<float>(pressureSum_ / count_),
                static_cast<float>(temperatureSum_ / count_), count_};
    }
    // The largest pressure less the smallest, kPa.
    float pressureSpread() const { return count_ == 0 ? 0.0f : highest_ - lowest_; }

  private:
    double pressureSum_ = 0;
    double temperatureSum_ = 0;
    float lowest_ = 0;
    float highest_ = 0;
    uint16_t count_ = 0;
};
