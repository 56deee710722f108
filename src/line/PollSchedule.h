#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/LineOutcome.h"

// One device of the line as the polling sees it: its address and the rate
// it answers at (0: the port's own rate).
struct PolledDevice {
    uint8_t address = 0;
    uint32_t rate = 0;
    bool operator==(const PolledDevice&) const = default;
};

// When each listed device is asked next. Every device is due once a period
// on a grid of its own; a poll that comes late is not made up. A device
// that has not answered kMissesBeforeBackOff times in a row is asked less
// and less often (the interval doubles, up to kLongestInterval), and goes
// back to every period on its first answer. A damaged reply is something on
// the line, and an exception reply comes at once: neither backs a device
// off nor ends its back-off. A reply of another device counts as no answer.
// A device whose last poll went unanswered lets the others due go first,
// for a period at most.
//
// Plain data, no clock of its own: the owner of the line passes the time.
class PollSchedule {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMissesBeforeBackOff = 3;
    static constexpr std::chrono::milliseconds kLongestInterval{60'000};

    struct Entry {
        PolledDevice device;
        Clock::time_point due;
        std::chrono::milliseconds interval{0};
        int missesInRow = 0;
        uint64_t answers = 0;
        uint64_t misses = 0;
        // What its last poll came to (BackedOff once it is asked less
        // often); none before the first.
        std::optional<LineOutcome> state;
        bool backedOff() const { return missesInRow >= kMissesBeforeBackOff; }
        // Its last poll went unanswered.
        bool quiet() const { return state && silent(*state); }
    };

    explicit PollSchedule(std::chrono::milliseconds period = std::chrono::milliseconds(1000))
        : period_(period) {}

    std::chrono::milliseconds period() const { return period_; }
    // Takes effect at each device's next poll.
    void setPeriod(std::chrono::milliseconds period);

    // The devices in list order. One already listed keeps its state and its
    // place on its grid; a new one is due at `now`.
    void setDevices(const std::vector<PolledDevice>& devices, Clock::time_point now);
    // Everything due at `now` again, the counts since the port opened at 0.
    void restart(Clock::time_point now);

    // The device to ask at `now`: the one due longest, the first listed of
    // those due at the same time, a quiet one as if due a period later (and
    // after the others due then); none when nothing is due.
    std::optional<size_t> next(Clock::time_point now) const;
    // When the next device falls due; none without devices.
    std::optional<Clock::time_point> nextDue() const;

    // A poll of entry `index` that ended at `now` with what the line did
    // (PortLost is no poll of the device: not recorded).
    const Entry& record(size_t index, LineOutcome outcome, Clock::time_point now);

    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::chrono::milliseconds period_;
    std::vector<Entry> entries_;
};
