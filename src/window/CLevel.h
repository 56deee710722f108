#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>

class QPainter;

// The level bar: pressure as a share of the device's span, growing from the
// bottom, green when low, yellow at half, red when full. The scale beside it
// belongs to the form, which draws it with drawLevelScale().
class CLevel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kBarWidth = 28;    // client area inside the border
    static constexpr int kBarHeight = 280;  // barTop of an empty bar

    explicit CLevel(QWidget* parent = nullptr);

    int barTop = 279;  // row of the bar's top in the client area: 280 empty, 0 full

    // A tick's level value, the pressure in per mille of the span between the
    // limits: pressure * 1000 / (upper - lower), truncated toward zero. The
    // lower limit is not subtracted from the pressure. Equal limits give 0;
    // so does a pressure that is not a number, and a quotient beyond the
    // 32-bit range is held at its end.
    static int levelValue(float pressure, uint16_t upperLimit, uint16_t lowerLimit);
    // 280 - level * 280 / 1000, truncated toward zero (held within the
    // 32-bit range for absurd levels).
    static int barTopForLevel(int level);
    // Colour of a bar whose top is at barTop: green at empty through yellow at
    // half to red at full; outside 0..280 the channels wrap as bytes.
    static QColor barColor(int barTop);

    // Sets the bar for a tick's level value and schedules a repaint.
    void setLevel(int level);

    // Paints the bar in client coordinates (28 x 278 inside the border): the
    // painter's background colour above it, nothing on the row just above the
    // bar, the bar's colour from barTop down.
    void paintBar(QPainter& painter) const;

    // The form's scale along the bar's right edge, in the form's coordinates,
    // with the painter's current pen: a line from (370, 20) to (370, 300) and
    // ticks to x = 375 every 28 rows from 47.
    static void drawLevelScale(QPainter& painter);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
