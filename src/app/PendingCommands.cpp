#include "app/CTolmexView.h"

// Later work moves each of these into its subsystem's folder.

void CTolmexView::OnSearch() {}
void CTolmexView::OnZeroCalibration() {}
void CTolmexView::OnRangeCalibration() {}
void CTolmexView::OnFactoryCalibration() {}
void CTolmexView::OnBack() {}
void CTolmexView::OnForward() {}
void CTolmexView::OnLightPen() {}
void CTolmexView::OnScaleTopChanged() {}
void CTolmexView::OnScaleBottomChanged() {}
void CTolmexView::OnTimeScaleChanged() {}
void CTolmexView::OnDataSave() {}
void CTolmexView::OnChangeAddress() {}
void CTolmexView::OnChangeBaudRate() {}
void CTolmexView::OnPaint(QPainter&) {}
void CTolmexView::OnLButtonDown(const QPoint&) {}
