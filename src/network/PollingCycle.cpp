#include "network/PollingCycle.h"

#include <QCheckBox>
#include <QLabel>
#include <cmath>

#include "app/CTolmexView.h"
#include "monitor/CLevel.h"
#include "monitor/COleDateTime.h"
#include "monitor/Graphic.h"
#include "monitor/LocalTime.h"
#include "network/MeasureRequests.h"
#include "settings/CMyStatusBar.h"

namespace {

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

int timeLabelOffset(int timeScale, int j) {
    const float secondsPerColumn = static_cast<float>(timeScale) / 300.0f;
    return static_cast<int>(static_cast<float>(75 * j) * secondsPerColumn);
}

PollingCycle::PollingCycle(CTolmexView& view) : QObject(&view), view_(view) {
    setObjectName(QStringLiteral("pollingCycle"));
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (requests_) {
            requests_->post();
        }
    });
}

PollingCycle& PollingCycle::of(CTolmexView& view) {
    if (auto* existing = view.findChild<PollingCycle*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new PollingCycle(view);
}

void PollingCycle::start(std::shared_ptr<MeasureRequests> requests) {
    requests_ = std::move(requests);
    timer_.start(period_);
}

void PollingCycle::stop() {
    timer_.stop();
    requests_.reset();
}

void PollingCycle::onMeasurement(const MeasurementResult& result) {
    // Recorded in UTC, shown in local time.
    const int64_t sampleUtc = utcNow();
    const COleDateTime sampleTime = localFromUtc(sampleUtc);
    MeasurementHistory& history = view_.chart->history();
    switch (result.outcome) {
        case MeasurementResult::Outcome::Values:
            view_.pressure = truncatePressure(result.pressure);
            view_.temperature = truncateTemperature(result.temperature);
            view_.statusBar->setLinkState("Нет ошибок");
            history.recordUtc(sampleUtc, view_.pressure, view_.temperature);
            break;
        case MeasurementResult::Outcome::BadCrc:
            // A damaged answer is no value: a gap, as for no answer, but
            // the pane says what went wrong.
            view_.statusBar->setLinkState("Ошибка CRC");
            history.recordUtc(sampleUtc, NO_VALUE, NO_VALUE);
            break;
        case MeasurementResult::Outcome::NoAnswer:
            view_.statusBar->setLinkState("Нет ответа");
            history.recordUtc(sampleUtc, NO_VALUE, NO_VALUE);
            break;
    }
    if (!view_.lightPenBox->isChecked()) {
        relabelTimeAxis(sampleTime);
    }
    const int level = CLevel::levelValue(view_.pressure, view_.upperLimit, view_.lowerLimit);
    view_.onNewSample(level, view_.pressure);
    history.advanceCounter();
}

void PollingCycle::relabelTimeAxis(const COleDateTime& sampleTime) {
    view_.rightEdgeTime = COleDateTime::currentTime();
    const int labels = static_cast<int>(view_.timeLabels.size());
    for (int j = 0; j < labels; ++j) {
        const COleDateTime shown =
            sampleTime.addSeconds(-timeLabelOffset(view_.chart->timeScale, j));
        view_.timeLabels[static_cast<size_t>(labels - 1 - j)]->setText(
            QString::fromStdString(shown.Format("%H:%M:%S")));
    }
}

void PollingCycle::onWorkerStopped() {
    view_.pressure = 0.0f;
    view_.temperature = 0.0f;
    view_.updateData(false);
}

void notifyWorkerStopped(CTolmexView& view) {
    view.workers.postToMain([&view] { PollingCycle::of(view).onWorkerStopped(); });
}

// The form's handling of one tick's sample; it runs inside the tick, on the
// main thread. The end of a worker is told apart by onWorkerStopped(), so a
// tick whose pressure truncates to 0 still moves the chart.
void CTolmexView::onNewSample(int level, float) {
    levelBar->setLevel(level);
    if (lightPenBox->isChecked()) {
        chart->advanceFrozen();
    } else {
        chart->advance();
    }
    updateData(false);
}
