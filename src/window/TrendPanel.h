#pragma once

#include <QPoint>
#include <array>
#include <cstdint>
#include <optional>

#include "recording/COleDateTime.h"

class Graphic;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The trend panel's controls and what they do: the light pen, the scroll
// buttons, the value-scale edits and labels, and the time labels under the
// chart. The form lays the widgets out and hands them over; from then on the
// panel alone changes them. Main thread.
class TrendPanel {
  public:
    struct Widgets {
        QWidget* form = nullptr;  // repainted around the chart after a scroll
        Graphic* chart = nullptr;
        QPushButton* backButton = nullptr;
        QPushButton* forwardButton = nullptr;
        QCheckBox* lightPenBox = nullptr;
        QLabel* penReadout = nullptr;
        QLineEdit* scaleTopEdit = nullptr;
        QLineEdit* scaleBottomEdit = nullptr;
        std::array<QLabel*, 3> valueLabels{};  // three quarters, half, a quarter
        std::array<QLabel*, 5> timeLabels{};   // left to right
    };

    explicit TrendPanel(const Widgets& widgets) : w_(widgets) {}

    // The light pen was switched: the scroll buttons follow it and the
    // chart freezes or runs again.
    void lightPenSwitched();
    bool frozen() const;
    // A left click on the form at `pos`: with the pen on, inside the chart,
    // reads the time and values of the sample under it.
    void click(const QPoint& pos);
    // Scrolls the frozen picture ten samples: +1 back in time, -1 forward;
    // the time labels follow the samples.
    void scroll(int direction);

    // The scale edits were changed (by the user or by showLimits()).
    void scaleTopEdited();
    void scaleBottomEdited();
    // Samples across the chart's width; below 1 counts as 1.
    void setTimeScale(int samples);

    // A device's measuring limits become the value scale. A failed upper
    // limit (0xFFFF) leaves the edits alone and clears the labels.
    void showLimits(uint16_t lower, uint16_t upper);

    // One polling tick, its sample (UTC seconds) recorded: the time labels
    // read the times of the samples drawn under them, and where none stands
    // the sample's time less a second per sample (unless frozen).
    void relabel(int64_t sampleUtc);
    // The chart moves on by the tick's sample.
    void advance();
    // The history was loaded or emptied: the chart starts again from what
    // it holds, and the pen's reading goes.
    void historyReplaced();

    // The time at the right edge of the time axis, as last labelled: kept
    // in UTC, so a scroll across the change of summer time labels the hour
    // the samples were taken in. A null time until the first tick.
    COleDateTime rightEdgeTime() const;
    void setRightEdgeTime(const COleDateTime& localTime);
    std::optional<int64_t> rightEdgeUtc() const { return rightEdgeUtc_; }
    void setRightEdgeUtc(int64_t utcSeconds) { rightEdgeUtc_ = utcSeconds; }

  private:
    void showScaleLabels();
    void labelTimeAxis(std::optional<int64_t> rightEdgeUtc);

    Widgets w_;
    std::optional<int64_t> rightEdgeUtc_;
};
