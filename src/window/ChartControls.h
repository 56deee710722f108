#pragma once

#include <QRect>
#include <QString>

#include "recording/COleDateTime.h"

// The arithmetic behind the controls around the trend chart (light pen,
// scroll buttons, scale edits, time labels); TrendPanel acts on it.
namespace chart_controls {

// Where the chart is shown, in the form's client coordinates: a click
// inside picks a sample while the light pen is on.
inline constexpr QRect kLightPenArea{460, 25, 300, 220};
// The part of the form that holds the chart, repainted after a scroll.
inline constexpr QRect kChartArea{430, 25, 325, 270};
// The readout hides once its left edge reaches this or its right edge the
// next one.
inline constexpr int kReadoutLeftLimit = 390;
inline constexpr int kReadoutRightLimit = 820;

// Seconds between the sample time and the time label `j` places from the
// right (0..4) for a chart spanning `timeScale` samples: 75 * j * d truncated
// toward zero, with d = timeScale / 300 as a 32-bit float.
int timeLabelOffset(int timeScale, int j);

// True when (x, y) lies in the light-pen area: left <= x < right, top <= y < bottom.
bool inLightPenArea(const QPoint& point);

// The 1-based number of the sample whose frozen column is x - 460:
// (300 - frozenOffset) - (timeScale / 300) * (760 - x) in 32-bit float,
// truncated toward zero. Not range-checked against the frozen samples.
int penSampleAt(int x, int frozenOffset, int timeScale);

// The value of a scale edit: its first 7 characters read as a decimal number
// (leading white space, sign, digits with an optional point and exponent;
// whatever follows the number is ignored). Text that is not a number gives 0.
double scaleEditValue(const QString& text);

// The light pen's reading of a sample: its local time, then pressure and
// temperature as the form's edits show them ("%.6g"), or "нет ответа" for a
// tick without an answer.
QString penReadoutText(const COleDateTime& time, float pressure, float temperature);

// The text of a value label: "%g" of the value held as a 32-bit float.
QString valueLabelText(double value);

}  // namespace chart_controls
