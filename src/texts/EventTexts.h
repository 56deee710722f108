#pragma once

#include <string>

#include "recording/DeviceEvents.h"

// The words of the audit trail, for the window's list and the report.

// "Изменение адреса", "Калибровка нуля", "Проверка по точке", ...
std::string EventKindText(DeviceEventKind kind);

// An EventOutcome word in Russian ("выполнено", "нет ответа", ...); a word
// this program does not know (a newer one's) is shown as it stands.
std::string EventOutcomeText(const std::string& outcome);

// A point check's run: "как найдено" or "как оставлено".
std::string PointRunText(PointCheckResult::Run run);

// A point check's verdict: "годен" or "не годен".
std::string PointVerdictText(bool passed);
