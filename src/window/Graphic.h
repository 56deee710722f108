#pragma once

#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "recording/MeasurementHistory.h"

class QPainter;

// The trend chart: pressures of the history as a yellow trace over a green
// quarter grid on black, newest on the right. Live, every tick moves the
// trace one sample left; frozen (light pen on), it shows the samples that
// existed at the switch, with a red cursor at the picked sample.
//
// The picture is drawn in chart coordinates 0..300 across and 0..220 down
// whatever the widget's size. Clicks go through to the parent form, which
// handles them as the light pen.
class Graphic : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kColumns = 300;
    static constexpr int kRows = 220;

    explicit Graphic(QWidget* parent = nullptr);

    MeasurementHistory& history() { return history_; }
    const MeasurementHistory& history() const { return history_; }

    // A tick with the light pen off: counts the tick, repaints at once (the
    // newest sample lands on the right edge), then moves the trace one sample
    // to the left.
    void advance();
    // A tick with the light pen on: counted, nothing drawn.
    void advanceFrozen();
    // The history was loaded or emptied outside the polling: one tick per
    // sample it holds now, the newest on the right edge, a frozen picture
    // of those samples. Repaints.
    void followHistory();

    // The light pen's switch: freezes the picture on the samples there are
    // now, or returns to live at the next tick. Neither repaints.
    void freeze();
    void unfreeze();
    // Moves the frozen picture ten samples: +1 to the right (older samples
    // come into view), -1 to the left. Does not repaint.
    void scrollFrozen(int direction);

    // History index of the sample that penSample names (1-based, counted
    // from the first sample since start, as the light pen computes it);
    // nullopt when the frozen picture has no such sample: 0 or less, beyond
    // the frozenCount samples of the switch, or overwritten by the ring since.
    // Before the ring wraps this is penSample - 1 for 1..frozenCount.
    std::optional<size_t> frozenSampleIndex(int sampleNumber) const;

    // History index of the sample at `column` (0..300) of the picture the
    // time labels describe: frozen, the one the light pen picks on that
    // column; live, the picture a tick paints, the newest sample on the right
    // edge and older ones leftwards at columnsPerSample(). Between two
    // samples' columns it is the older one. nullopt where no sample stands.
    std::optional<size_t> sampleAtColumn(int column) const;

    // Which samples a paint walks: only those that can reach the visible
    // columns (the normal paint), or every one (the reference picture).
    enum class Walk { Visible, All };
    // Draws the whole picture on any painter, in chart coordinates.
    void paintChart(QPainter& painter, Walk walk = Walk::Visible) const;
    // Number of samples the last paintChart() looked at.
    size_t lastWalkLength() const { return lastWalkLength_; }

    // Row of a value, truncated toward zero; rows far outside the field are
    // held at +-2^20, a scale of zero height puts the scale's value on the
    // bottom row and everything else above or below the field.
    int rowOf(float value) const;
    // Columns per sample: 300 / timeScale (a time scale below 1 counts as 1).
    float columnsPerSample() const;

    float scaleTop = 100.0f;
    float scaleBottom = 0.0f;
    int timeScale = 300;  // samples across the 300 columns; never below 1
    int tickCount = 0;    // data ticks the chart has been told of
    int liveOffset = 300;
    int penSample = 0;  // 1-based sample under the light pen
    int frozen = 0;
    int frozenOffset = 0;
    int frozenCount = 0;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The samples of one paint, by time-order position p in the history
    // (0 = oldest): positions [begin, end). Position p holds sample number
    // oldestNumber + p and stands at column 300 - k * (anchor - p).
    struct TraceRange {
        int64_t begin = 0;
        int64_t end = 0;
        int64_t anchor = 0;
        int64_t oldestNumber = 0;
    };
    TraceRange liveRange() const;
    TraceRange frozenRange() const;
    int64_t oldestSampleNumber() const;
    float columnOf(const TraceRange& range, int64_t position) const;
    void paintTrace(QPainter& painter, Walk walk) const;

    MeasurementHistory history_;
    mutable size_t lastWalkLength_ = 0;
};
