/*
 * Writes recorded samples into a workbook, one sheet for a single history or one started for each
 * device. Both public writers hand a row-producing function to writeWorkbook(), which probes the
 * path, opens the workbook, runs the function and closes the file. Samples flow from
 * forEachSelected() through SampleCells() into appendRow(). A false result means the workbook
 * could not be begun; later errors are thrown as DriverError, and a cancel leaves as
 * WriteCancelled after the file is removed.
 */
#include "sheets/SpreadsheetOutput.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "sheets/SampleText.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity, where plain division rounds towards zero. For -1 second the day
// is -1, not 0, and SampleCells() gets -1 + 86400 = 86399, which is 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The number a reader finds in the cell: the value as its "%g" text reads
// back, so the workbook holds what the text file shows.
double roundedG(float value) {
    // The float 0.1 widens to about 0.1000000015; its text is "0.1", which reads back as the
    // double nearest 0.1. Finite values only: texts such as "1.#INF" are no numbers to from_chars,
    // and setNumber() keeps them away.
    char text[kNumberTextMax];
    const size_t n = formatNumberG(value, text);
    double out = 0;
    std::from_chars(text, text + n, out, std::chars_format::general);
    return out;
}

void setNumber(WorkbookCell& cell, float value) {
    if (std::isfinite(value)) {
        cell.kind = WorkbookCell::Kind::Number;
        cell.number = roundedG(value);
    } else {
        cell.kind = WorkbookCell::Kind::Empty;
    }
}

[[noreturn]] void fail(WorkbookError error, std::string path = {}) {
    throw DriverError(std::move(error), std::move(path));
}

}  // namespace

// Takes a list of names that each end in a zero character, with an empty name closing the list,
// and returns the first one containing "Excel", matched by case. The result is empty when there is
// none.
std::string FindExcelDriver(std::string_view list) {
    size_t p = 0;
    while (p < list.size() && list[p] != '\0') {
        size_t end = list.find('\0', p);
        // A last name without its zero character still counts; p then passes the end of the list
        // and stops the loop.
        if (end == std::string_view::npos) {
            end = list.size();
        }
        const std::string_view name = list.substr(p, end - p);
        if (name.find("Excel") != std::string_view::npos) {
            return std::string(name);
        }
        p = end + 1;
    }
    return {};
}

std::string FindExcelDriver() {
    return FindExcelDriver(installedDrivers());
}

void SampleCells(const COleDateTime& time, float pressure, float temperature,
                 std::vector<WorkbookCell>& cells) {
    // The caller reuses the vector from row to row, so each path below must set the kind of all
    // three cells anew.
    cells.resize(3);
    WorkbookCell& t = cells[0];
    t.kind = WorkbookCell::Kind::DateTime;
    // Whole seconds of the local day, as the text file counts them.
    const int64_t s = time.seconds();
    const int64_t inDay = s - floorDiv(s, kSecondsPerDay) * kSecondsPerDay;
    t.year = time.GetYear();
    t.month = time.GetMonth();
    t.day = time.GetDay();
    t.hour = static_cast<int>(inDay / 3600);
    t.minute = static_cast<int>(inDay / 60 % 60);
    t.second = static_cast<int>(inDay % 60);
    // Without a pressure the temperature is left out as well, even if it holds a number.
    if (isNoValue(pressure)) {
        cells[1].kind = cells[2].kind = WorkbookCell::Kind::Empty;
        return;
    }
    setNumber(cells[1], pressure);
    setNumber(cells[2], temperature);
}

namespace {

std::vector<WorkbookColumn> sampleColumns(const ExportTexts& texts) {
    return {{texts.timeColumn, WorkbookColumnType::DateTime},
            {texts.pressureColumn, WorkbookColumnType::Number},
            {texts.temperatureColumn, WorkbookColumnType::Number}};
}

// The workbook is written at the end; find out now whether the file can be.
bool canCreate(const std::string& path, const std::string& driverName) {
    if (driverName != kWorkbookDriverName) {
        return false;
    }
    // Opening with "wb" creates the file or empties an existing one, so the old content is gone
    // from here on.
    std::FILE* probe = std::fopen(path.c_str(), "wb");
    if (probe == nullptr) {
        return false;
    }
    std::fclose(probe);
    return true;
}

void appendSelected(WorkbookFile& file, const HistorySnapshot& snapshot,
                    const ExportSelection& selection, WriteControl* control) {
    std::vector<WorkbookCell> cells;
    forEachSelected(snapshot, selection, [&](const COleDateTime& t, float p, float temp) {
        SampleCells(t, p, temp, cells);
        // An error thrown here also ends the walk in forEachSelected(), so no further row is
        // tried.
        WorkbookError error = file.appendRow(cells);
        if (error) {
            fail(std::move(error));
        }
        if (control != nullptr) {
            control->row();
        }
    });
}

// Runs `rows` on a new workbook of the sample columns; the workbook's end
// as WriteSpreadsheet() tells it.
template <class Rows>
bool writeWorkbook(const std::string& path, const std::string& driverName,
                   const std::string& firstSheet, const ExportTexts& texts,
                   const WorkbookOptions& options, WriteControl* control, Rows&& rows) {
    if (!canCreate(path, driverName)) {
        return false;
    }
    WorkbookFile file(path, firstSheet, sampleColumns(texts), options.rowsPerSheet);
    if (!file.valid()) {
        return false;
    }
    // Unlike the two cases above, which return false, a start error is thrown, so the caller gets
    // its details.
    if (file.startError()) {
        fail(file.startError());
    }
    try {
        rows(file);
        // Catches a cancel that came after the last row, before close() completes the workbook.
        if (control != nullptr) {
            control->check();
        }
    } catch (const WriteCancelled&) {
        file.discard();
        // The file has existed since canCreate() probed the path, so a cancel has to remove it
        // even if no row was written.
        std::remove(path.c_str());
        throw;
    }
    WorkbookError error = file.close();
    if (error) {
        fail(std::move(error), path);
    }
    return true;
}

}  // namespace

bool WriteSpreadsheet(const std::string& path, const std::string& driverName,
                      const HistorySnapshot& snapshot, const ExportSelection& selection,
                      const ExportTexts& texts, const WorkbookOptions& options,
                      WriteControl* control) {
    return writeWorkbook(path, driverName, "Tolmex", texts, options, control,
                         [&](WorkbookFile& file) {
                             if (control != nullptr) {
                                 // The total is counted before the first row, by the same rules as
                                 // the walk, so it equals the number of row() calls of a full run.
                                 control->begin(countSelected(snapshot, selection));
                             }
                             appendSelected(file, snapshot, selection, control);
                         });
}

bool WriteAllDevicesWorkbook(const std::string& path, const std::string& driverName,
                             const std::vector<DeviceToExport>& devices, const SampleWindow& window,
                             const ExportTexts& texts, const WorkbookOptions& options,
                             WriteControl* control) {
    // The workbook is created with its first sheet, so that name is needed before any recording is
    // loaded. With three devices, device 0 gets its sheet here and startTable() adds those of 1
    // and 2.
    const std::string first = devices.empty()
                                  ? std::string("Tolmex")
                                  : texts.deviceLabel(devices[0].address, devices[0].serialNumber);
    return writeWorkbook(path, driverName, first, texts, options, control, [&](WorkbookFile& file) {
        for (size_t d = 0; d < devices.size(); ++d) {
            const DeviceToExport& device = devices[d];
            if (d > 0) {
                WorkbookError error =
                    file.startTable(texts.deviceLabel(device.address, device.serialNumber));
                if (error) {
                    fail(std::move(error));
                }
            }
            // Only this device's recording is held, and only until its rows are out.
            MeasurementHistory history;
            const bool loaded = device.load && device.load(history);
            // The snapshot is fixed when it is taken, so it has to come after load() has filled
            // the history.
            const HistorySnapshot snapshot(history);
            // A device that could not be loaded starts at the snapshot's size, past its last
            // position. It selects no row but keeps its sheet and its part of the progress.
            const ExportSelection selection = loaded ? selectionIn(snapshot, window)
                                                     : ExportSelection{snapshot.size(), 1, {}, {}};
            if (control != nullptr) {
                control->beginPart(d, devices.size(), countSelected(snapshot, selection));
            }
            appendSelected(file, snapshot, selection, control);
            if (control != nullptr) {
                // A device without selected rows never reaches row(), so the cancel is asked for
                // here too.
                control->check();
            }
        }
    });
}
