#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/LineOutcome.h"
#include "link/Transactions.h"
#include "recording/DeviceEvents.h"
#include "recording/ReadingAverage.h"

// One point of a check: a calibrator applies a reference pressure, the
// device's polls over a few seconds are averaged and compared with it. The
// caller polls (vornctl itself, the window through its line) and hands each
// poll in; this decides what the point came to and what goes to the trail.

// What a point is measured against.
struct PointCheckRequest {
    float reference = 0;  // kPa, from the calibrator
    float lower = 0;      // kPa, the device's limits
    float upper = 0;
    float tolerancePercent = 0.5f;  // of the span
    int seconds = 5;                // how long the polls are averaged
    PointCheckResult::Run run = PointCheckResult::Run::AsFound;
};

inline constexpr int kPointSecondsMin = 1;
inline constexpr int kPointSecondsMax = 600;
inline constexpr float kDefaultTolerancePercent = 0.5f;
inline constexpr int kDefaultPointSeconds = 5;

// Why a point is not measured at all; nothing is written for it.
enum class PointRefusal {
    NoSpan,             // the limits are not a span (upper not above lower)
    ReferenceOutside,   // the reference is outside [lower, upper]
    ToleranceNotAbove,  // the tolerance is zero or less (or not a number)
    SecondsOutside,     // seconds outside kPointSecondsMin..kPointSecondsMax
};
std::optional<PointRefusal> refusalOf(const PointCheckRequest& request);

// The error of `reading` against the reference, in kPa and in % of the span.
struct PointError {
    double kPa = 0;
    double percentOfSpan = 0;
};
PointError pointErrorOf(const PointCheckRequest& request, double reading);

// Within tolerance: |error| <= tolerance % of the span.
bool pointPasses(const PointCheckRequest& request, double reading);

// The polls of one point, as they come. The first poll without values ends
// it as failed: a gap is not averaged over.
class PointMeasurement {
  public:
    // `request` must have no refusal.
    explicit PointMeasurement(const PointCheckRequest& request);

    // One poll of the device: its values when `outcome` is Answered.
    void poll(LineOutcome outcome, float pressure = 0, float temperature = 0);
    // The port went away under the point.
    void portLost() { poll(LineOutcome::PortLost); }

    // A poll failed: the point is over, whatever the time.
    bool failed() const { return failure_.has_value(); }
    const ReadingAverage& average() const { return average_; }
    const PointCheckRequest& request() const { return request_; }

    // The point as it ends now: its EventOutcome word ("ok"; "no_answer"
    // when no poll came at all) and the result. A failed point has no
    // reading (0), only the count of polls before the failure, and fails.
    std::string outcome() const;
    PointCheckResult result() const;

  private:
    PointCheckRequest request_;
    ReadingAverage average_;
    std::optional<std::string> failure_;
};

// The EventOutcome word of a poll that brought no values.
const char* pointOutcomeOf(LineOutcome outcome);

// The event of a point that has ended, by `program`, stamped now; for
// appendDeviceEvent.
DeviceEvent pointCheckEvent(const PointMeasurement& measurement, const std::string& program,
                            uint8_t address, std::optional<uint16_t> serial);

// A point measured by polling `device` directly, once a second for the
// request's seconds, the first poll at once: vornctl's way, where nothing
// else polls the line. `tick` hears after each poll how many whole seconds
// are left. Ends early at a failed poll, or when `stop` is set (then
// `interrupted` tells, and the point is not to be recorded).
struct PolledPoint {
    PointMeasurement measurement;
    bool interrupted = false;
};
PolledPoint measurePoint(
    DeviceContext& device, const PointCheckRequest& request,
    const std::function<void(const PointMeasurement&, int secondsLeft)>& tick = {},
    const std::atomic<bool>* stop = nullptr);
