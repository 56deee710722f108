#pragma once

#include <QWidget>

#include "monitor/MeasurementHistory.h"

// The trend chart: pressures of the history as a yellow trace over a green
// quarter grid on black. (Being filled in: painting, live advance, frozen mode.)
class Graphic : public QWidget {
    Q_OBJECT
public:
    explicit Graphic(QWidget* parent = nullptr);

    MeasurementHistory& history() { return history_; }
    const MeasurementHistory& history() const { return history_; }

    float scaleTop = 100.0f;
    float scaleBottom = 0.0f;
    int timeScale = 300;
    int tickCount = 0;
    int liveOffset = 300;
    int penSample = 0;
    int frozen = 0;
    int frozenOffset = 0;
    int frozenCount = 0;

private:
    MeasurementHistory history_;
};
