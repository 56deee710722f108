#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The program's own workbook writer, listed among the installed drivers as a
// spreadsheet driver would be, so that the export finds it the same way.

// The name under which the driver is listed.
inline constexpr char kWorkbookDriverName[] = "Vorn Excel Workbook Driver (*.xlsx)";

// The installed drivers as an installer lists them: each name ended by a zero
// byte, the list ended by an empty name.
std::string installedDrivers();

// An error of the driver, carrying its own text.
class DriverError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct WorkbookOptions {
    // Rows of a sheet, its names row included; more continue on a next sheet.
    uint32_t rowsPerSheet = 1'048'576;
};
