#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/COleDateTime.h"
#include "recording/MeasurementHistory.h"
#include "sheets/SampleWindow.h"
#include "sheets/SpreadsheetOutput.h"

class QWidget;
class WorkerThreads;

// What the interval dialog hands to the export.
struct ExportRequest {
    QString folder;
    COleDateTime startDate;
    int startHour = 0;
    int startMinute = 0;
    COleDateTime endDate;
    int endHour = 0;
    int endMinute = 0;
    int interval = 1;
};

// Where the export gets what lies outside it; each empty member means the
// real thing. Tests and benchmarks replace them.
struct ExportEnvironment {
    // The interval dialog; nothing when it was cancelled. Default: a new
    // CSaveData run modally.
    std::function<std::optional<ExportRequest>()> askWindow;
    // The export time. Default: the current local time.
    std::function<COleDateTime()> now;
    // The installed drivers (installedDrivers() format).
    std::function<std::string()> driverList;
    WorkbookOptions workbook;
    // Told on the main thread when the export has ended, after its last box,
    // however it ended.
    std::function<void()> finished;
};

// The command "Сохранить" of the menu "Данные": refuses without an open port
// and a selected device, else exports the history.
void dataSaveCommand(bool portOpen, bool deviceSelected, const MeasurementHistory& history,
                     WorkerThreads& workers, QWidget* window,
                     const ExportEnvironment& environment = {});

// Asks for the window, the step and the folder, names the workbook and
// selects the samples on the main thread ("За выбранный интервал нет
// данных", and nothing written, when it selects none); then a worker writes them to the
// workbook, or to a text file when the workbook cannot be opened, while
// `window` shows the progress with "Отмена" and goes on living (the polling
// keeps recording). Every failure is shown when the writing has ended. A
// cancelled export removes its file and shows nothing. Returns at once.
void ExportHistory(const MeasurementHistory& history, WorkerThreads& workers, QWidget* window,
                   const ExportEnvironment& environment = {});

// folder + separator + "Датчик_N<serial>_Mod<model>_<dd_mm_yyyy HH_MM_SS>.xlsx".
// The folder is taken as it is, so a root folder gives two separators.
QString exportFileName(const QString& folder, uint16_t serialNumber, uint16_t model,
                       const COleDateTime& when);

// The command "Сохранить все датчики…" of the menu "Данные": refuses as
// "Сохранить" does without a device when the list is empty; else asks for
// the window and the step as ExportHistory() does and writes one workbook
// with a sheet per device (or the text file with a device column), the
// recordings loaded one at a time on the writer's worker; when no device has
// a sample in the window, says so as ExportHistory() does and writes
// nothing. Returns at once.
void exportAllDevices(std::vector<DeviceToExport> devices, WorkerThreads& workers, QWidget* window,
                      const ExportEnvironment& environment = {});

// folder + separator + "Датчики_все_<dd_mm_yyyy HH_MM_SS>.xlsx".
QString allDevicesFileName(const QString& folder, const COleDateTime& when);
