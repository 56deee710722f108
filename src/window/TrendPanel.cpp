#include "window/TrendPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <optional>

#include "recording/LocalTime.h"
#include "window/ChartControls.h"
#include "window/Graphic.h"

using namespace chart_controls;

void TrendPanel::lightPenSwitched() {
    const bool on = w_.lightPenBox->isChecked();
    w_.backButton->setEnabled(on);
    w_.forwardButton->setEnabled(on);
    if (on) {
        w_.chart->freeze();
    } else {
        w_.chart->unfreeze();
    }
    // The picture changes at the next click, scroll, scale change or tick.
    w_.penReadout->hide();
}

bool TrendPanel::frozen() const {
    return w_.lightPenBox->isChecked();
}

void TrendPanel::click(const QPoint& pos) {
    if (!frozen() || !inLightPenArea(pos)) {
        return;
    }
    Graphic& chart = *w_.chart;
    chart.penSample = penSampleAt(pos.x(), chart.frozenOffset, chart.timeScale);
    // A number beyond the samples of the switch, or one the ring has
    // overwritten since, has no reading.
    const std::optional<size_t> index = chart.frozenSampleIndex(chart.penSample);
    QLabel& readout = *w_.penReadout;
    if (index) {
        readout.setGeometry(pos.x() - 60, 5, 170, 15);
        readout.show();
        const MeasurementHistory& history = chart.history();
        readout.setText(penReadoutText(history.time(*index), history.pressure(*index),
                                       history.temperature(*index)));
    } else {
        readout.clear();
    }
    chart.repaint();
}

void TrendPanel::labelTimeAxis(std::optional<int64_t> rightEdgeUtc) {
    const Graphic& chart = *w_.chart;
    const int labels = static_cast<int>(w_.timeLabels.size());
    for (int j = 0; j < labels; ++j) {
        // Label j from the right stands on the grid line j quarters left of
        // the right edge. Samples are not evenly spaced in time (a closed
        // port, a journal from an earlier run), so each label reads the time
        // of the sample drawn there. Where none stands (a history shorter
        // than the chart, a picture scrolled past its newest sample) the axis
        // goes on from the right edge at a second per sample.
        const int column = Graphic::kColumns - Graphic::kColumns / 4 * j;
        QLabel& label = *w_.timeLabels[static_cast<size_t>(labels - 1 - j)];
        std::optional<int64_t> utc;
        if (const std::optional<size_t> index = chart.sampleAtColumn(column)) {
            utc = chart.history().utcSeconds(*index);
        } else if (rightEdgeUtc) {
            utc = *rightEdgeUtc - timeLabelOffset(chart.timeScale, j);
        }
        if (utc) {
            label.setText(QString::fromStdString(localFromUtc(*utc).Format("%H:%M:%S")));
        } else {
            label.clear();
        }
    }
}

void TrendPanel::scroll(int direction) {
    Graphic& chart = *w_.chart;
    if (rightEdgeUtc_) {
        *rightEdgeUtc_ -= 10 * direction;
    }
    chart.scroll(10 * direction, 0);
    chart.scrollFrozen(direction);
    labelTimeAxis(rightEdgeUtc_);

    // The readout follows the cursor by ten samples' worth of columns.
    QLabel& readout = *w_.penReadout;
    const int step = 3000 / std::max(chart.timeScale, 1);
    readout.setGeometry(readout.x() + direction * step, 5, 120, 15);
    readout.show();
    const int left = readout.x();
    const int right = left + readout.width();
    readout.setVisible(left > kReadoutLeftLimit && right < kReadoutRightLimit);

    w_.form->repaint(kChartArea);
}

// The labels beside the grid lines at three quarters, half and a quarter of
// the height, top to bottom.
void TrendPanel::showScaleLabels() {
    const float bottom = w_.chart->scaleBottom;
    const float span = w_.chart->scaleTop - bottom;
    w_.valueLabels[0]->setText(valueLabelText(bottom + double{span * 3} * 0.25));
    w_.valueLabels[1]->setText(valueLabelText(bottom + double{span} * 0.5));
    w_.valueLabels[2]->setText(valueLabelText(bottom + double{span} * 0.25));
}

void TrendPanel::scaleTopEdited() {
    w_.chart->scaleTop = static_cast<float>(scaleEditValue(w_.scaleTopEdit->text()));
    showScaleLabels();
    w_.chart->repaint();
}

void TrendPanel::scaleBottomEdited() {
    w_.chart->scaleBottom = static_cast<float>(scaleEditValue(w_.scaleBottomEdit->text()));
    showScaleLabels();
    w_.chart->repaint();
}

void TrendPanel::setTimeScale(int samples) {
    w_.chart->timeScale = samples > 0 ? samples : 1;
    w_.chart->repaint();
}

void TrendPanel::showLimits(uint16_t lower, uint16_t upper) {
    Graphic& chart = *w_.chart;
    chart.scaleBottom = static_cast<float>(lower);
    chart.scaleTop = static_cast<float>(upper);
    if (upper == 0xFFFF) {
        for (QLabel* label : w_.valueLabels) {
            label->clear();
        }
        return;
    }
    // Setting the edits runs their handlers, which may change the scales.
    w_.scaleTopEdit->setText(QString::number(upper));
    w_.scaleBottomEdit->setText(QString::number(lower));
    const double top = chart.scaleTop;
    const double bottom = chart.scaleBottom;
    const double quarters[] = {3 * 0.25, 0.5, 0.25};
    for (size_t i = 0; i < w_.valueLabels.size(); ++i) {
        w_.valueLabels[i]->setText(QString::asprintf("%f", bottom + (top - bottom) * quarters[i]));
    }
}

void TrendPanel::relabel(int64_t sampleUtc) {
    if (frozen()) {
        return;
    }
    rightEdgeUtc_ = utcNow();
    labelTimeAxis(sampleUtc);
}

COleDateTime TrendPanel::rightEdgeTime() const {
    return rightEdgeUtc_ ? localFromUtc(*rightEdgeUtc_) : COleDateTime();
}

void TrendPanel::setRightEdgeTime(const COleDateTime& localTime) {
    rightEdgeUtc_ = utcFromLocal(localTime);
}

void TrendPanel::historyReplaced() {
    w_.penReadout->hide();
    w_.chart->followHistory();
}

void TrendPanel::advance() {
    if (frozen()) {
        w_.chart->advanceFrozen();
    } else {
        w_.chart->advance();
    }
}
