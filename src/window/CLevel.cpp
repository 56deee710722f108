/*
 * Computes and paints the level bar. A pressure becomes a per mille level, the level becomes the
 * row of the bar's top, and that row alone decides both the painted height and the colour. With
 * limits 0 and 10, a pressure of 2.5 gives level 250 and top row 210. Out-of-range levels stay in
 * barTop and are clamped only for the geometry when painting.
 */
#include "window/CLevel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "window/LinePen.h"

namespace {
int clampToInt(int64_t v) {
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
}  // namespace

CLevel::CLevel(QWidget* parent) : QWidget(parent) {}

int CLevel::levelValue(float pressure, uint16_t upperLimit, uint16_t lowerLimit) {
    // The span is negative when the lower limit is the greater one, and the level's sign then
    // turns.
    const int span = int{upperLimit} - int{lowerLimit};
    if (span == 0) {
        return 0;
    }
    const float level = pressure * 1000 / static_cast<float>(span);
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(level)) {
        return 0;
    }
    // The bound is 2^31, which a float holds exactly; the largest int is not representable as a
    // float.
    if (level >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    if (level <= -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(level);
}

int CLevel::barTopForLevel(int level) {
    // Widened to 64 bits because level * 280 overflows an int for large levels.
    return clampToInt(kBarHeight - int64_t{level} * kBarHeight / 1000);
}

QColor CLevel::barColor(int barTop) {
    // Scaled so that the middle row 140 gives 255. Row 70 gives 127, an orange; row 210 gives 382,
    // and 254 - 382 = -128 wraps to a red of 128.
    const int q = clampToInt(int64_t{barTop} * 255 / 140);
    if (barTop > 140) {
        return QColor(static_cast<uint8_t>(254 - int64_t{q}), 255, 0);
    }
    return QColor(255, static_cast<uint8_t>(q), 0);
}

void CLevel::setLevel(int level) {
    barTop = barTopForLevel(level);
    update();
}

void CLevel::paintBar(QPainter& painter) const {
    const int top = std::clamp(barTop, 0, kBarHeight);
    // Both rectangles leave out their bottom row, so row barTop - 1 is
    // painted by neither.
    painter.fillRect(QRect(0, 0, kBarWidth, std::max(0, barTop - 1)), painter.background().color());
    painter.fillRect(QRect(0, top, kBarWidth, std::max(0, kBarHeight - 1 - top)), barColor(barTop));
}

void CLevel::drawLevelScale(QPainter& painter) {
    LinePen pen(painter, painter.pen().color());
    pen.moveTo({370, 20});
    pen.lineTo({370, 300});
    // Nine ticks, from 47 to 271; the next would be 299, which the condition leaves out.
    for (int y = 47; y < 299; y += 28) {
        pen.moveTo({370, y});
        pen.lineTo({375, y});
    }
}

void CLevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The window's one-pixel border; the client area lies inside it.
    painter.setPen(QColor(0, 0, 0));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.translate(1, 1);
    // A fresh paint context's background colour is white, not the palette's.
    painter.setBackground(QColor(255, 255, 255));
    // Set after the translation, so it is in client coordinates and keeps the bar off the border.
    painter.setClipRect(QRect(0, 0, width() - 2, height() - 2));
    paintBar(painter);
}
