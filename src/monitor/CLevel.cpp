/*
 * Constructs the bar widget; a parent, when given, owns and deletes it.
 */
#include "monitor/CLevel.h"

CLevel::CLevel(QWidget* parent) : QWidget(parent) {}
