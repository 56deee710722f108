#include "devices/SelectedDeviceTicks.h"

#include <cmath>

#include "devices/SelectedDeviceModel.h"
#include "keeping/HistoryRecorder.h"
#include "recording/LocalTime.h"
#include "recording/MeasurementHistory.h"
#include "session/Session.h"

namespace {

LinkState lineState(LineOutcome outcome) {
    return {LineEvent{outcome}};
}

// trunc(value * scale) / scale in 32-bit floats, as the value came: the
// product rounds to float first, so 42.42 stays 42.42 although its float is a
// hair below. Adding 0 turns the -0 of a small negative value into 0. A
// value too large for the product has no decimals to cut.
float truncateTo(float value, float scale) {
    const float product = value * scale;
    if (std::isinf(product)) {
        return value;
    }
    return std::trunc(product) / scale + 0.0f;
}

}  // namespace

float truncatePressure(float pressure) {
    return truncateTo(pressure, 100.0f);
}

float truncateTemperature(float temperature) {
    return truncateTo(temperature, 10.0f);
}

SelectedDeviceTicks::SelectedDeviceTicks(Session& session, SelectedDeviceModel& model,
                                         MeasurementHistory& history, HistoryRecorder* recorder,
                                         QObject* parent)
    : QObject(parent), session_(session), model_(model), history_(history), recorder_(recorder) {
    setObjectName(QStringLiteral("selectedDeviceTicks"));
}

void SelectedDeviceTicks::setPeriod(int milliseconds) {
    period_ = milliseconds;
    session_.line().owner().setPeriod(std::chrono::milliseconds(milliseconds));
}

void SelectedDeviceTicks::start() {
    polling_ = true;
}

void SelectedDeviceTicks::stop() {
    polling_ = false;
}

void SelectedDeviceTicks::onMeasurement(const MeasurementResult& result, UtcInstant at,
                                        SampleOutcome outcome, uint8_t exceptionCode) {
    const int64_t sampleUtc = at.seconds;
    TickValues values;
    switch (result.outcome) {
        case MeasurementResult::Outcome::Values:
            values.answered = true;
            values.pressure = truncatePressure(result.pressure);
            values.temperature = truncateTemperature(result.temperature);
            model_.setLinkState(lineState(LineOutcome::Answered));
            history_.recordUtc(sampleUtc, values.pressure, values.temperature);
            break;
        case MeasurementResult::Outcome::BadCrc:
            // A damaged answer is no value: a gap, as for no answer, but
            // the pane says what went wrong.
            model_.setLinkState(lineState(LineOutcome::DamagedReply));
            history_.recordUtc(sampleUtc, NO_VALUE, NO_VALUE);
            break;
        case MeasurementResult::Outcome::NoAnswer:
            model_.setLinkState(lineState(LineOutcome::NoAnswer));
            history_.recordUtc(sampleUtc, NO_VALUE, NO_VALUE);
            break;
    }
    finishTick(values, at, outcome, exceptionCode);
}

void SelectedDeviceTicks::onPortMissing() {
    const UtcInstant at = utcInstantOf(std::chrono::system_clock::now());
    model_.setLinkState(lineState(LineOutcome::PortLost));
    history_.recordUtc(at.seconds, NO_VALUE, NO_VALUE);
    finishTick(TickValues{}, at, SampleOutcome::PortLost);
}

void SelectedDeviceTicks::finishTick(const TickValues& values, UtcInstant at, SampleOutcome outcome,
                                     uint8_t exceptionCode) {
    if (recorder_) {
        recorder_->sampleRecorded(outcome, at.milliseconds, exceptionCode);
    }
    model_.tick(values, at.seconds);
    history_.advanceCounter();
}
