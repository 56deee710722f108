/*
 * Words the driver's error text and lists its one name, followed by two zero bytes: the name's end
 * and the list's.
 */
#include "sheets/WorkbookDriver.h"

DriverError::DriverError(WorkbookError error, std::string path)
    : std::runtime_error("workbook driver: " +
                         (error.detail.empty() ? std::string("failed") : error.detail)),
      error_(std::move(error)),
      path_(std::move(path)) {}

std::string installedDrivers() {
    std::string list(kWorkbookDriverName);
    list += '\0';
    list += '\0';
    return list;
}
