#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "link/Transactions.h"

class DeviceView;
class HistoryRecorder;
class MeasureRequests;
struct TickValues;
class MeasurementHistory;

// The values a tick shows and records: truncated toward zero, the pressure
// to two decimals and the temperature to one (101.3259 -> 101.32,
// -4.27 -> -4.2).
float truncatePressure(float pressure);
float truncateTemperature(float temperature);

// The form's one-second polling. Its timer runs on the main thread while a
// selected-device worker polls; each timeout asks the worker to measure
// (MeasureRequests), and the worker hands the outcome back here, so the
// window never waits for the line. The rest of the tick runs here, on the
// main thread, in this order: sample time, link-state pane, record or gap,
// the recorder's journal, the form's showing of the tick (time labels,
// level, chart, edits), the sample counter.
class PollingCycle : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultPeriodMs = 1000;

    // `recorder` (may be null) journals each sample recorded.
    PollingCycle(DeviceView& view, MeasurementHistory& history, HistoryRecorder* recorder = nullptr,
                 QObject* parent = nullptr);

    // The timer's period; tests shorten it. Takes effect at the next start.
    void setPeriod(int milliseconds) { period_ = milliseconds; }
    int period() const { return period_; }
    bool isPolling() const { return timer_.isActive(); }

    // The worker's start and kill of the timer.
    void start(std::shared_ptr<MeasureRequests> requests);
    void stop();

    // The rest of one tick, given the outcome of its measurement.
    void onMeasurement(const MeasurementResult& result);
    // A tick's second without a port (it was lost): a gap, as without an
    // answer, and the link pane says "Порт потерян".
    void onPortMissing();

    // The end of a worker: the form's values fall to 0. Neither the level
    // bar nor the chart moves.
    void onWorkerStopped();

  private:
    // The end of every tick: the form shows it, and the counter moves on.
    void finishTick(const TickValues& values, int64_t sampleUtc);

    DeviceView& view_;
    MeasurementHistory& history_;
    HistoryRecorder* recorder_;
    QTimer timer_;
    int period_ = kDefaultPeriodMs;
    std::shared_ptr<MeasureRequests> requests_;
};
