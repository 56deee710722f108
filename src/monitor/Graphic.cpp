/*
 * Hands the parent to QWidget; a non-null parent deletes the chart.
 */
#include "monitor/Graphic.h"

Graphic::Graphic(QWidget* parent) : QWidget(parent) {}
