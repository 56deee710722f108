#include "window/Graphic.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "window/ChartControls.h"
#include "window/LinePen.h"

namespace {

const QColor kBackground(0, 0, 0);
const QColor kGrid(0, 250, 0);
const QColor kTrace(255, 255, 0);
const QColor kCursor(255, 0, 0);

// Coordinates are held within this distance of the field before they become
// integers: far enough that clipping decides what shows, near enough that a
// value of 1e30 on a scale of 100 cannot overflow.
constexpr double kFar = 1 << 20;

int toPixel(double v) {
    if (std::isnan(v)) {
        return static_cast<int>(kFar);
    }
    return static_cast<int>(std::clamp(v, -kFar, kFar));  // truncates toward zero
}

}  // namespace

Graphic::Graphic(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Graphic::advance() {
    tickCount += 1;
    repaint();
    liveOffset -= 1;
}

void Graphic::advanceFrozen() {
    tickCount += 1;
    liveOffset -= 1;
}

void Graphic::followHistory() {
    tickCount = static_cast<int>(history_.size());
    liveOffset = kColumns - tickCount;
    penSample = 0;
    if (frozen) {
        freeze();
    }
    repaint();
}

void Graphic::freeze() {
    frozen = 1;
    frozenOffset = liveOffset;
    frozenCount = static_cast<int>(history_.size());
}

void Graphic::unfreeze() {
    liveOffset = kColumns - tickCount;
    frozen = 0;
}

void Graphic::scrollFrozen(int direction) {
    liveOffset += 10 * direction;
    frozenOffset += 10 * direction;
}

float Graphic::columnsPerSample() const {
    return 300.0f / static_cast<float>(std::max(timeScale, 1));
}

int Graphic::rowOf(float value) const {
    const double span = double{scaleTop} - double{scaleBottom};
    const double rise = (double{value} - double{scaleBottom}) * kRows;
    double row;
    if (span == 0.0) {
        row = rise == 0.0 ? kRows : (rise > 0.0 ? -kFar : kFar);
    } else {
        row = kRows - rise / span;
    }
    return toPixel(row);
}

// Samples are numbered from the first recorded since start: the index of
// both mappings. Until the ring wraps, a sample's number is its index; after
// that the ring's oldest entry has number tickCount - size().
int64_t Graphic::oldestSampleNumber() const {
    const int64_t size = static_cast<int64_t>(history_.size());
    if (size < HISTORY_CAPACITY || tickCount <= size) {
        return 0;
    }
    return tickCount - size;
}

Graphic::TraceRange Graphic::liveRange() const {
    const int64_t oldest = oldestSampleNumber();
    TraceRange range;
    range.begin = 0;
    range.end = static_cast<int64_t>(history_.size());
    range.anchor = int64_t{kColumns} - liveOffset - oldest;
    range.oldestNumber = oldest;
    return range;
}

// The frozen picture holds the samples that existed at the switch: the
// frozenCount samples before the tick count of that moment. Ticks since then
// moved liveOffset but not frozenOffset (scrolling moves both), and in a full
// ring each of them overwrote the oldest entry, which then leaves the picture.
Graphic::TraceRange Graphic::frozenRange() const {
    const int64_t oldest = oldestSampleNumber();
    const int64_t ticksSinceFreeze = int64_t{frozenOffset} - liveOffset;
    const int64_t ticksAtFreeze = tickCount - ticksSinceFreeze;
    const bool wrappedAtFreeze =
        frozenCount >= static_cast<int64_t>(HISTORY_CAPACITY) && ticksAtFreeze > frozenCount;
    const int64_t firstAtFreeze = wrappedAtFreeze ? ticksAtFreeze - frozenCount : 0;
    TraceRange range;
    range.begin = std::max<int64_t>(firstAtFreeze - oldest, 0);
    range.end = std::min<int64_t>(firstAtFreeze + frozenCount - oldest,
                                  static_cast<int64_t>(history_.size()));
    range.anchor = int64_t{kColumns} - 1 - frozenOffset - oldest;
    range.oldestNumber = oldest;
    return range;
}

std::optional<size_t> Graphic::frozenSampleIndex(int sampleNumber) const {
    const TraceRange range = frozenRange();
    const int64_t position = int64_t{sampleNumber} - 1 - range.oldestNumber;
    if (position < range.begin || position >= range.end) {
        return std::nullopt;
    }
    return history_.indexInTimeOrder(static_cast<size_t>(position));
}

std::optional<size_t> Graphic::sampleAtColumn(int column) const {
    if (frozen) {
        return frozenSampleIndex(chart_controls::penSampleAt(
            chart_controls::kLightPenArea.left() + column, frozenOffset, timeScale));
    }
    // The light pen's float arithmetic, with the newest sample where a
    // freeze at this tick would put it.
    const float back =
        static_cast<float>(std::max(timeScale, 1)) / 300.0f * static_cast<float>(kColumns - column);
    const int64_t size = static_cast<int64_t>(history_.size());
    const int64_t position = size - 1 - static_cast<int64_t>(std::ceil(double{back}));
    if (position < 0 || position >= size) {
        return std::nullopt;
    }
    return history_.indexInTimeOrder(static_cast<size_t>(position));
}

float Graphic::columnOf(const TraceRange& range, int64_t position) const {
    return 300.0f - columnsPerSample() * static_cast<float>(range.anchor - position);
}

void Graphic::paintChart(QPainter& painter, Walk walk) const {
    const QPaintDevice* device = painter.device();
    painter.fillRect(QRect(0, 0, device->width(), device->height()), kBackground);

    LinePen grid(painter, kGrid);
    for (int x = 75; x < kColumns; x += 75) {
        grid.moveTo({x, 0});
        grid.lineTo({x, kRows - 1});
    }
    for (int y = 55; y < kRows; y += 55) {
        grid.moveTo({0, y});
        grid.lineTo({kColumns - 1, y});
    }

    if (frozen) {
        // The cursor stands on the column of sample penSample - 1.
        const float c = 300.0f - columnsPerSample() * static_cast<float>(int64_t{kColumns} -
                                                                         penSample - frozenOffset);
        painter.fillRect(QRect(toPixel(c) - 1, 0, 3, kRows + 1), kCursor);
    }

    paintTrace(painter, walk);
}

void Graphic::paintTrace(QPainter& painter, Walk walk) const {
    lastWalkLength_ = 0;
    const TraceRange range = frozen ? frozenRange() : liveRange();
    if (range.begin >= range.end) {
        return;
    }
    const QRect visible = visibleArea(painter);
    auto column = [&](int64_t p) { return toPixel(columnOf(range, p)); };

    int64_t first = range.begin;
    if (walk == Walk::Visible) {
        // Columns grow with the position: find the first sample on a visible
        // column and start one before it, for the line that enters from the left.
        int64_t lo = range.begin;
        int64_t hi = range.end;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (column(mid) >= visible.left()) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        first = std::max(range.begin, lo - 1);
    }

    LinePen trace(painter, kTrace);
    bool penDown = false;  // the previous sample has a value and the trace has begun
    uint16_t previousDevice = 0;
    for (int64_t p = first; p < range.end; ++p) {
        ++lastWalkLength_;
        const size_t i = history_.indexInTimeOrder(static_cast<size_t>(p));
        const float pressure = history_.pressure(i);
        const int x = column(p);
        if (isNoValue(pressure)) {
            // No line enters or leaves a gap.
            penDown = false;
        } else {
            const uint16_t device = history_.deviceNumber(i);
            const QPoint point(x, rowOf(pressure));
            // A change of device breaks the trace.
            if (penDown && device == previousDevice) {
                trace.lineTo(point);
            } else {
                trace.moveTo(point);
            }
            penDown = true;
            previousDevice = device;
        }
        if (walk == Walk::Visible && x > visible.right()) {
            break;  // everything further right is out of sight
        }
    }
}

void Graphic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintChart(painter);
}
