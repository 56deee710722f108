/*
 * Exports the measurement history to a spreadsheet, or to text when the spreadsheet cannot be
 * written. DataSaveCommand() checks that there is a device to export from, ExportHistory() turns
 * exceptions into an error box, and exportSelected() does the work: ask for the window, freeze the
 * sample range, find the first sample, write. The optional functions in the environment replace
 * the driver list, the dialog and the clock.
 */
#include "export/ExportPipeline.h"

#include <QDir>

#include <exception>

#include "export/CSaveData.h"
#include "export/ExportSelection.h"
#include "export/SpreadsheetOutput.h"
#include "export/TextOutput.h"
#include "ui/Prompts.h"

namespace {

const QString kAppTitle = QStringLiteral("Датчик Ворн");

std::optional<ExportRequest> runIntervalDialog() {
    // The dialog lives only for this call, so its results are copied into the request before it
    // goes.
    CSaveData dialog;
    if (dialog.DoModal() == CSaveData::IDCANCEL) {
        return std::nullopt;
    }
    ExportRequest r;
    r.folder = dialog.folder;
    r.startDate = dialog.startDate;
    r.startHour = dialog.startHour;
    r.startMinute = dialog.startMinute;
    r.endDate = dialog.endDate;
    r.endHour = dialog.endHour;
    r.endMinute = dialog.endMinute;
    r.interval = dialog.interval;
    return r;
}

void exportSelected(const MeasurementHistory& history, const ExportEnvironment& env) {
    const std::string driver =
        FindExcelDriver(env.driverList ? env.driverList() : installedDrivers());

    const std::optional<ExportRequest> request =
        env.askWindow ? env.askWindow() : runIntervalDialog();
    if (!request) {
        return;
    }
    // Read after the window has been chosen, so the file name carries the time of the export and
    // not of opening the dialog.
    const COleDateTime now = env.now ? env.now() : COleDateTime::currentTime();
    const QString path = ExportFileName(request->folder, history.serialNumber, history.model, now);

    ExportSelection selection;
    // The dialog refuses a step below 1, but a request from `askWindow` does not pass through it;
    // a step of 0 becomes 1 here.
    selection.step = request->interval < 1 ? 1 : request->interval;
    const COleDateTime start =
        windowBoundary(request->startDate, request->startHour, request->startMinute);
    selection.start = start;
    selection.end = windowBoundary(request->endDate, request->endHour, request->endMinute);

    // The count is taken once, now: samples the polling adds while a later
    // dialog is open are not part of this export.
    const HistorySnapshot snapshot(history);
    if (snapshot.size() == 0) {
        prompts().message(QStringLiteral("Нет данных для сохранения!"), QStringLiteral("Tolmex"),
                          PromptIcon::Warning);
        return;
    }
    // Only the start is tested here, so no result means that all samples are earlier than it. The
    // end travels on in the selection.
    const std::optional<size_t> first = findFirstSample(snapshot, start);
    if (!first) {
        prompts().message(QStringLiteral("Нет данных за выбранный период"), kAppTitle,
                          PromptIcon::Warning);
        return;
    }
    selection.first = *first;

    if (WriteSpreadsheet(path.toStdString(), driver, snapshot, selection, env.workbook)) {
        return;
    }
    // Reached when the spreadsheet writer reports failure by returning false. An exception skips
    // this fallback and ends in ExportHistory().
    prompts().message(QStringLiteral("Данные не могут быть сохранены в xls-формате"),
                      QStringLiteral("Error"), PromptIcon::Error);
    prompts().message(QStringLiteral("Выберите текстовый формат данных"), QStringLiteral("Error"),
                      PromptIcon::None);
    WriteTextFile(snapshot, selection);
}

}  // namespace

QString ExportFileName(const QString& folder, uint16_t serialNumber, uint16_t model,
                       const COleDateTime& when) {
    // The time is written with underscores because Windows does not allow colons in file names.
    // Serial number 12 and model 3 give a name starting with Датчик_N12_Mod3_.
    return folder + QDir::separator() +
           QStringLiteral("Датчик_N%1_Mod%2_").arg(serialNumber).arg(model) +
           QString::fromStdString(when.Format("%d_%m_%Y %H_%M_%S")) + QStringLiteral(".xlsx");
}

void ExportHistory(const MeasurementHistory& history, const ExportEnvironment& environment) {
    // A driver error, or any other failure of the export, ends it with its
    // own text in an error box, as a failed command does.
    try {
        // This also covers the dialog and the driver lookup, not just the writing.
        exportSelected(history, environment);
    } catch (const std::exception& e) {
        prompts().message(QString::fromUtf8(e.what()), kAppTitle, PromptIcon::Error);
    }
}

void DataSaveCommand(bool portOpen, bool deviceSelected, const MeasurementHistory& history,
                     const ExportEnvironment& environment) {
    if (!portOpen || !deviceSelected) {
        prompts().message(QStringLiteral("Нет данных для сохранения"), kAppTitle,
                          PromptIcon::Warning);
        return;
    }
    ExportHistory(history, environment);
}
