#include "window/LinePen.h"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

QRect visibleArea(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    if (device == nullptr) {
        return {};
    }
    QRectF area(0, 0, device->width(), device->height());
    bool invertible = false;
    const QTransform toLogical = painter.combinedTransform().inverted(&invertible);
    if (!invertible) {
        return {};
    }
    area = toLogical.mapRect(area);
    if (painter.hasClipping()) {
        area &= painter.clipBoundingRect();
    }
    // One pixel of slack on every side: rounding of the transform must never
    // make a visible pixel count as hidden.
    return area.toAlignedRect().adjusted(-1, -1, 1, 1);
}

LinePen::LinePen(QPainter& painter, const QColor& color)
    : painter_(painter), color_(color), visible_(visibleArea(painter)) {}

void LinePen::lineTo(QPoint end) {
    const QPoint start = position_;
    position_ = end;

    // Bresenham's walk along the major axis: step t = 0 .. n-1 paints the
    // pixel (major0 + t * majorStep, minor0 + r(t) * minorStep) with
    // r(t) = floor((2 t |dMinor| + n) / 2n); step n would be the end point.
    const int64_t dx = int64_t{end.x()} - start.x();
    const int64_t dy = int64_t{end.y()} - start.y();
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    if (n == 0 || visible_.isEmpty()) {
        return;
    }
    const int64_t major0 = xMajor ? start.x() : start.y();
    const int64_t minor0 = xMajor ? start.y() : start.x();
    const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t minorDelta = xMajor ? dy : dx;
    const int64_t minorStep = minorDelta < 0 ? -1 : 1;
    const int64_t minorLength = std::llabs(minorDelta);

    // Only the steps whose major coordinate is visible.
    const int64_t lo = xMajor ? visible_.left() : visible_.top();
    const int64_t hi = xMajor ? visible_.right() : visible_.bottom();
    int64_t tFirst = majorStep > 0 ? lo - major0 : major0 - hi;
    int64_t tLast = majorStep > 0 ? hi - major0 : major0 - lo;
    tFirst = std::max<int64_t>(tFirst, 0);
    tLast = std::min<int64_t>(tLast, n - 1);
    if (tFirst > tLast) {
        return;
    }

    auto minorAt = [&](int64_t t) { return (2 * t * minorLength + n) / (2 * n); };
    // First step whose minor offset is r.
    auto firstStepOf = [&](int64_t r) {
        if (minorLength == 0) {
            return r == 0 ? int64_t{0} : n;
        }
        const int64_t num = 2 * r * n - n;
        return num <= 0 ? int64_t{0} : (num + 2 * minorLength - 1) / (2 * minorLength);
    };

    // One rectangle per run of pixels that share the minor coordinate.
    for (int64_t r = minorAt(tFirst), rLast = minorAt(tLast); r <= rLast; ++r) {
        const int64_t t1 = std::max(firstStepOf(r), tFirst);
        const int64_t t2 = std::min(firstStepOf(r + 1) - 1, tLast);
        if (t1 > t2) {
            continue;
        }
        const int64_t a1 = major0 + majorStep * t1;
        const int64_t a2 = major0 + majorStep * t2;
        const int64_t b = minor0 + minorStep * r;
        const int a = static_cast<int>(std::min(a1, a2));
        const int length = static_cast<int>(t2 - t1 + 1);
        const QRect run = xMajor ? QRect(a, static_cast<int>(b), length, 1)
                                 : QRect(static_cast<int>(b), a, 1, length);
        painter_.fillRect(run, color_);
    }
}
