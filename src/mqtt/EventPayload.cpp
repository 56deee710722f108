/*
 * Turns one device event into a compact JSON object. eventPayload() copies the plain fields and
 * leaves the optional ones to small helpers, which give null for a missing value, so the same keys
 * are present whatever the kind of event.
 */
#include "mqtt/EventPayload.h"

#include <cmath>

#include "mqtt/Json.h"
#include "mqtt/SamplePayload.h"

namespace {

// As the samples have their numbers: the float itself, a whole one without ".0".
Json number(float value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    // The bound keeps the cast within int64_t, where a larger float would be undefined. So 21.0
    // goes out as 21, 0.5 stays as it is, and 1e20 stays a float.
    if (std::nearbyint(value) == value && std::fabs(value) < 1e15f) {
        return static_cast<int64_t>(value);
    }
    return value;
}

template <typename T>
Json integer(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json mean(const std::optional<ReadingMean>& reading) {
    if (!reading) {
        return nullptr;
    }
    Json out;
    out["pressure"] = number(reading->pressure);
    out["temperature"] = number(reading->temperature);
    out["count"] = reading->count;
    return out;
}

Json point(const std::optional<PointCheckResult>& check) {
    if (!check) {
        return nullptr;
    }
    // The error is signed, positive when the device reads high. With limits 0 and 100, a reference
    // of 50 and a reading of 50.25, it is 0.25 and also 0.25 percent of the span; a span of 0
    // gives null for the percentage.
    const float error = check->reading - check->reference;
    const float span = check->upper - check->lower;
    Json out;
    out["run"] = check->run == PointCheckResult::Run::AsLeft ? "as_left" : "as_found";
    out["reference"] = number(check->reference);
    out["reading"] = number(check->reading);
    out["spread"] = number(check->spread);
    out["count"] = check->count;
    out["lower"] = number(check->lower);
    out["upper"] = number(check->upper);
    out["error_kpa"] = number(error);
    out["error_percent"] = span != 0 ? number(error / span * 100.0f) : Json(nullptr);
    out["tolerance"] = number(check->tolerancePercent);
    // Taken from the event as recorded, not worked out again from the error and tolerance above.
    out["passed"] = check->passed;
    return out;
}

}  // namespace

const char* eventKindWord(DeviceEventKind kind) {
    // There is no default case, so a compiler that warns about switches can point out a kind
    // without a word. A value outside the enumeration falls through to "unknown".
    switch (kind) {
        case DeviceEventKind::AddressChange:
            return "address_change";
        case DeviceEventKind::BaudChange:
            return "baud_change";
        case DeviceEventKind::ZeroCalibration:
            return "zero_calibration";
        case DeviceEventKind::RangeCalibration:
            return "range_calibration";
        case DeviceEventKind::FactoryCalibration:
            return "factory_calibration";
        case DeviceEventKind::PointCheck:
            return "point_check";
    }
    return "unknown";
}

std::string eventPayload(const DeviceEvent& event) {
    Json out;
    out["sequence"] = event.sequence;
    out["time"] = utcTimeText(event.utcMilliseconds);
    out["kind"] = eventKindWord(event.kind);
    out["outcome"] = event.outcome;
    out["succeeded"] = event.succeeded;
    out["user"] = event.user;
    out["computer"] = event.computer;
    out["program"] = event.program;
    out["address"] = event.address;
    out["serial"] = integer(event.serial);
    out["from"] = integer(event.from);
    out["to"] = integer(event.to);
    out["before"] = mean(event.before);
    out["after"] = mean(event.after);
    out["point"] = point(event.point);
    // A user or computer name that is not UTF-8 must not end the sender.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}
