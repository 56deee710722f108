#pragma once

#include "report/ReportContent.h"

class QPagedPaintDevice;

// Lays the report out on A4 pages of `device` (a PDF writer or a printer)
// with its text as text. The device's page size and margins are set here.
// False when a painter could not be begun on it.
bool paintReport(QPagedPaintDevice& device, const ReportContent& content);
