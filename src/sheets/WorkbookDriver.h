#pragma once

#include <stdexcept>
#include <string>

#include "sheets/WorkbookFile.h"

// The program's own workbook writer, listed among the installed drivers as a
// spreadsheet driver would be, so that the export finds it the same way.

// The name under which the driver is listed.
inline constexpr char kWorkbookDriverName[] = "Vorn Excel Workbook Driver (*.xlsx)";

// The installed drivers as an installer lists them: each name ended by a zero
// byte, the list ended by an empty name.
std::string installedDrivers();

// An error of the driver: what went wrong with the workbook, and its path
// when the failure came as the finished workbook was written out (empty
// before). Each program words it itself; what() is a short English text for
// logs.
class DriverError : public std::runtime_error {
  public:
    explicit DriverError(WorkbookError error, std::string path = {});

    const WorkbookError& error() const { return error_; }
    const std::string& path() const { return path_; }

  private:
    WorkbookError error_;
    std::string path_;
};
