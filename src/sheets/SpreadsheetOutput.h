#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/ExportSelection.h"
#include "sheets/ExportTexts.h"
#include "sheets/SampleWindow.h"
#include "sheets/WorkbookDriver.h"
#include "sheets/WorkbookFile.h"
#include "sheets/WriteControl.h"

// How the workbook is laid out.
struct WorkbookOptions {
    // Rows of a sheet, its names row included; more continue on a next sheet.
    uint32_t rowsPerSheet = 1'048'576;
};

// The first driver whose name contains "Excel" (case counts) in a list of
// names each ended by a zero byte and closed by an empty name; empty when
// there is none.
std::string FindExcelDriver(std::string_view driverList);
// The same over the installed drivers.
std::string FindExcelDriver();

// The cells of one sample's row: its time; the pressure and the temperature
// rounded as "%g" prints them (six significant digits). A pressure that is
// no value leaves both numbers empty; a number that is not finite leaves its
// own cell empty.
void SampleCells(const COleDateTime& time, float pressure, float temperature,
                 std::vector<WorkbookCell>& cells);

// Writes the selected samples as the sheet Tolmex of a new workbook at path,
// under the column names of `texts`. Returns false, having written and shown
// nothing, when the driver is not ours or the file cannot be created. A
// failure after that throws DriverError; the workbook then keeps the rows
// written so far. With a control, a cancel removes the workbook and throws
// WriteCancelled.
bool WriteSpreadsheet(const std::string& path, const std::string& driverName,
                      const HistorySnapshot& snapshot, const ExportSelection& selection,
                      const ExportTexts& texts, const WorkbookOptions& options = {},
                      WriteControl* control = nullptr);

// Writes every device's selected samples to a new workbook at path, each on
// a sheet of its own named after its label (continued on "... (2)" when full),
// with the header, rounding and date cells of WriteSpreadsheet(). The
// devices are loaded one at a time, in the order given; a device whose load
// fails gets its header row only. Returns false, failures and cancelling as
// WriteSpreadsheet() does.
bool WriteAllDevicesWorkbook(const std::string& path, const std::string& driverName,
                             const std::vector<DeviceToExport>& devices, const SampleWindow& window,
                             const ExportTexts& texts, const WorkbookOptions& options = {},
                             WriteControl* control = nullptr);
