/*
 * Judges one calibration point, from the request to the event written for it. refusalOf comes
 * first, since the later steps take a request without refusal. PointMeasurement gathers polls
 * until one brings no values, and its outcome and averaged result go into pointCheckEvent.
 * measurePoint drives such a measurement itself, blocking its thread while it polls the device on
 * a one-second grid.
 */
#include "recording/PointCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "recording/EventAuthor.h"

// Gives the first reason found. The limits come first because the reference is only worth
// comparing with a real span. The first two tests are negated so that a NaN limit or reference,
// for which each comparison is false, is refused too.
std::optional<PointRefusal> refusalOf(const PointCheckRequest& request) {
    if (!(request.upper > request.lower)) {
        return PointRefusal::NoSpan;
    }
    if (!(request.reference >= request.lower && request.reference <= request.upper)) {
        return PointRefusal::ReferenceOutside;
    }
    // Infinity is above zero and needs its own test: it would let any finite error pass.
    if (!(request.tolerancePercent > 0) || !std::isfinite(request.tolerancePercent)) {
        return PointRefusal::ToleranceNotAbove;
    }
    if (request.seconds < kPointSecondsMin || request.seconds > kPointSecondsMax) {
        return PointRefusal::SecondsOutside;
    }
    return std::nullopt;
}

// Limits 0 and 200 with reference 100 and reading 101 give an error of 1 kPa, 0.5 % of the span.
// Without a span the percentage is 0, which avoids a division by zero.
PointError pointErrorOf(const PointCheckRequest& request, double reading) {
    const double span = static_cast<double>(request.upper) - request.lower;
    const double error = reading - request.reference;
    return {error, span > 0 ? error / span * 100 : 0};
}

// With a tolerance of 0.5 and a span of 200 the allowed error is 1.000001 kPa, in either
// direction. A NaN reading compares false and so does not pass.
bool pointPasses(const PointCheckRequest& request, double reading) {
    const double span = static_cast<double>(request.upper) - request.lower;
    // A float tolerance such as 0.5 is not exact in binary: a hair of slack
    // keeps an error of exactly the tolerance a pass.
    const double allowed = request.tolerancePercent / 100.0 * span * (1 + 1e-6);
    return std::abs(pointErrorOf(request, reading).kPa) <= allowed;
}

// A foreign reply, a back-off and both gateway outcomes share the word of plain silence.
const char* pointOutcomeOf(LineOutcome outcome) {
    switch (outcome) {
        case LineOutcome::Answered:
            return EventOutcome::Ok;
        case LineOutcome::DamagedReply:
            return EventOutcome::Damaged;
        case LineOutcome::Exception:
            return EventOutcome::Refused;
        case LineOutcome::PortLost:
            return EventOutcome::PortLost;
        case LineOutcome::NoAnswer:
        case LineOutcome::ForeignReply:
        case LineOutcome::BackedOff:
        case LineOutcome::GatewayNoPath:
        case LineOutcome::GatewayNoAnswer:
            break;
    }
    return EventOutcome::NoAnswer;
}

PointMeasurement::PointMeasurement(const PointCheckRequest& request) : request_(request) {}

// The first failure is final: later polls are dropped even when answered, so the count and the
// outcome stay as they were at that moment.
void PointMeasurement::poll(LineOutcome outcome, float pressure, float temperature) {
    if (failure_) {
        return;
    }
    if (outcome == LineOutcome::Answered) {
        average_.add(pressure, temperature);
    } else {
        failure_ = pointOutcomeOf(outcome);
    }
}

std::string PointMeasurement::outcome() const {
    if (failure_) {
        return *failure_;
    }
    return average_.empty() ? EventOutcome::NoAnswer : EventOutcome::Ok;
}

// The count is filled in for a failed point too; reading, spread and verdict are set only when the
// outcome is Ok.
PointCheckResult PointMeasurement::result() const {
    PointCheckResult result;
    result.run = request_.run;
    result.reference = request_.reference;
    result.lower = request_.lower;
    result.upper = request_.upper;
    result.tolerancePercent = request_.tolerancePercent;
    result.count = average_.count();
    if (outcome() == EventOutcome::Ok) {
        result.reading = average_.mean().pressure;
        result.spread = average_.pressureSpread();
        result.passed = pointPasses(request_, result.reading);
    }
    return result;
}

// Here succeeded means that the point was measured. A device out of tolerance still gives a
// succeeded event; the verdict is in event.point.
DeviceEvent pointCheckEvent(const PointMeasurement& measurement, const std::string& program,
                            uint8_t address, std::optional<uint16_t> serial) {
    DeviceEvent event = authoredEvent(DeviceEventKind::PointCheck, program);
    event.outcome = measurement.outcome();
    event.succeeded = event.outcome == EventOutcome::Ok;
    event.address = address;
    event.serial = serial;
    event.point = measurement.result();
    return event;
}

PolledPoint measurePoint(DeviceContext& device, const PointCheckRequest& request,
                         const std::function<void(const PointMeasurement&, int secondsLeft)>& tick,
                         const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    PolledPoint point{PointMeasurement(request)};
    const Clock::time_point start = Clock::now();
    // Each due time is counted from the start, so the time a poll takes does not add up. After a
    // poll that overruns its second, the next one starts at once.
    for (int second = 0; second < request.seconds; ++second) {
        // Short steps, so that an interrupt is heard soon.
        const Clock::time_point due = start + std::chrono::seconds(second);
        while (Clock::now() < due && !(stop && *stop)) {
            // The clock may pass the due time after the loop's test; the negative wait then
            // returns at once.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
        }
        if (stop && *stop) {
            point.interrupted = true;
            return point;
        }
        const MeasurementReading reading = ReadMeasurementDetailed(device);
        point.measurement.poll(reading.event.outcome, reading.pressure, reading.temperature);
        // Called before the failure test, so the listener hears of the failing poll as well. With
        // 5 seconds it is told 4 after the first poll and 0 after the last.
        if (tick) {
            tick(point.measurement, request.seconds - second - 1);
        }
        if (point.measurement.failed()) {
            return point;
        }
    }
    // The last poll's second is part of the point too.
    const Clock::time_point end = start + std::chrono::seconds(request.seconds);
    while (Clock::now() < end && !(stop && *stop)) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
    }
    // A stop during this final wait also marks the point interrupted, though all its polls are in.
    point.interrupted = stop && *stop;
    return point;
}
