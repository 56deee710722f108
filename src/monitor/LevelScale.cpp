#include <QPainter>

#include "app/CTolmexView.h"
#include "monitor/CLevel.h"

// The form's own painting: the scale along the level bar's right edge, with
// the painter's default pen.
void CTolmexView::OnPaint(QPainter& painter) {
    CLevel::drawLevelScale(painter);
}
