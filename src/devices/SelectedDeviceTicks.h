#pragma once

#include <QObject>
#include <cstdint>

#include "link/Transactions.h"
#include "recording/LocalTime.h"
#include "recording/SampleOutcome.h"

class HistoryRecorder;
class MeasurementHistory;
class SelectedDeviceModel;
class Session;
struct TickValues;

// The values a tick shows and records: truncated toward zero, the pressure
// to two decimals and the temperature to one (101.3259 -> 101.32,
// -4.27 -> -4.2).
float truncatePressure(float pressure);
float truncateTemperature(float temperature);

// The ticks of the selected device: the owner of the line polls every
// listed device once a period; each poll of the selected device comes here,
// on the main thread, and runs the rest of the tick in this order: the
// model's link state, the history's record or gap, the recorder's journal,
// the model's tick (which the form shows), the sample counter.
class SelectedDeviceTicks : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultPeriodMs = 1000;

    // `recorder` (may be null) journals each sample recorded.
    SelectedDeviceTicks(Session& session, SelectedDeviceModel& model, MeasurementHistory& history,
                        HistoryRecorder* recorder = nullptr, QObject* parent = nullptr);

    // The polling's period, for every device of the line; tests shorten it.
    void setPeriod(int milliseconds);
    int period() const { return period_; }
    // A device is selected and its ticks are shown.
    bool isPolling() const { return polling_; }

    // The selected device's polling begins (its identity has been read) or ends.
    void start();
    void stop();

    // The rest of one tick, given the outcome of its measurement and the
    // sample's time. The history keeps its whole seconds, the journal all of
    // it and the code of an exception reply.
    void onMeasurement(const MeasurementResult& result, UtcInstant at, SampleOutcome outcome,
                       uint8_t exceptionCode = 0);
    // A tick's second without a port (it was lost): a gap, as without an
    // answer, and the link pane says "Порт потерян".
    void onPortMissing();

  private:
    // The end of every tick: the form shows it, and the counter moves on.
    void finishTick(const TickValues& values, UtcInstant at, SampleOutcome outcome,
                    uint8_t exceptionCode = 0);

    Session& session_;
    SelectedDeviceModel& model_;
    MeasurementHistory& history_;
    HistoryRecorder* recorder_;
    int period_ = kDefaultPeriodMs;
    bool polling_ = false;
};
