#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "link/Transactions.h"

class COleDateTime;
class CTolmexView;
class MeasureRequests;

// The values a tick shows and records: truncated toward zero, the pressure
// to two decimals and the temperature to one (101.3259 -> 101.32,
// -4.27 -> -4.2).
float truncatePressure(float pressure);
float truncateTemperature(float temperature);

// Seconds between the sample time and the time label `j` places from the
// right (0..4) for a chart spanning `timeScale` samples: 75 * j * d truncated
// toward zero, with d = timeScale / 300 as a 32-bit float.
int timeLabelOffset(int timeScale, int j);

// The form's one-second polling. Its timer runs on the main thread while a
// selected-device worker polls; each timeout asks the worker to measure
// (MeasureRequests), and the worker hands the outcome back here, so the
// window never waits for the line. The rest of the tick runs here, on the
// main thread, in this order: sample time, link-state pane, record or gap,
// time labels, level value, the form's handling of the sample, the sample
// counter.
class PollingCycle : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultPeriodMs = 1000;

    // The form's cycle, made on first use. Main thread.
    static PollingCycle& of(CTolmexView& view);

    // The timer's period; tests shorten it. Takes effect at the next start.
    void setPeriod(int milliseconds) { period_ = milliseconds; }
    int period() const { return period_; }
    bool isPolling() const { return timer_.isActive(); }

    // The worker's start and kill of the timer.
    void start(std::shared_ptr<MeasureRequests> requests);
    void stop();

    // The rest of one tick, given the outcome of its measurement.
    void onMeasurement(const MeasurementResult& result);

    // The end of a worker: pressure and temperature become 0 and the form
    // shows them. Neither the level bar nor the chart moves.
    void onWorkerStopped();

  private:
    explicit PollingCycle(CTolmexView& view);
    void relabelTimeAxis(const COleDateTime& sampleTime);

    CTolmexView& view_;
    QTimer timer_;
    int period_ = kDefaultPeriodMs;
    std::shared_ptr<MeasureRequests> requests_;
};

// Posts the end-of-worker notice to the form without waiting for it: the
// last thing a selected-device worker or a search does before it lets go of
// workerLock. Any thread.
void notifyWorkerStopped(CTolmexView& view);
