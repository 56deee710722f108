#pragma once

#include <string>
#include <string_view>

#include "export/ExportSelection.h"
#include "export/SampleText.h"
#include "export/WorkbookDriver.h"
#include "export/WriteControl.h"

// The first driver whose name contains "Excel" (case counts) in a list of
// names each ended by a zero byte and closed by an empty name; empty when
// there is none.
std::string FindExcelDriver(std::string_view driverList);
// The same over the installed drivers.
std::string FindExcelDriver();

std::string formatConnectionString(const std::string& driverName, const std::string& path);

// The statements the export sends, built into one reused buffer.
class StatementBuilder {
  public:
    static constexpr char kCreateTable[] =
        "CREATE TABLE Tolmex (Время DATETIME, Давление double, Температура double)";

    // The INSERT of one sample; the view lasts until the next call. A pressure
    // that is no value makes both numbers NULL.
    std::string_view insert(const COleDateTime& time, float pressure, float temperature);

  private:
    std::string buffer_;
    TimeTextFormatter times_;
};

// Writes the selected samples as the table Tolmex of a new workbook at path.
// Returns false, having written and shown nothing, when the connection cannot
// be opened at first. A failure after that throws DriverError; the workbook
// then keeps the rows written so far. With a control, a cancel removes the
// workbook and throws WriteCancelled.
bool WriteSpreadsheet(const std::string& path, const std::string& driverName,
                      const HistorySnapshot& snapshot, const ExportSelection& selection,
                      const WorkbookOptions& options = {}, WriteControl* control = nullptr);
