#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>

class QPainter;

// The part of the painter's logical coordinates that can reach its device:
// the device rectangle seen through the painter's transform, narrowed to its
// clip. Drawing outside it is invisible.
QRect visibleArea(const QPainter& painter);

// A one-pixel pen with a current position, drawing lines the way the
// classic MoveTo/LineTo pair does: a line runs from the current position up
// to its end point but leaves the end point itself unpainted, so a line of
// length zero paints nothing and a polyline paints each joint once. Unlike
// QPainter::drawLine, the excluded pixel is always the end point, whichever
// way the line runs. Only the visible part of a line costs time.
class LinePen {
  public:
    LinePen(QPainter& painter, const QColor& color);

    void moveTo(QPoint p) { position_ = p; }
    // Paints from the current position towards p, not p itself; p becomes
    // the current position.
    void lineTo(QPoint p);
    QPoint position() const { return position_; }

  private:
    QPainter& painter_;
    QColor color_;
    QRect visible_;
    QPoint position_;
};
