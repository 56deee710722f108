#pragma once

#include <ostream>

#include "cli/CliOptions.h"

// vornctl report: one device's commissioning report from its journal and
// audit trail, as a PDF or a workbook. Returns the exit status; one line on
// `err` for a failure.
int writeDeviceReport(const CliOptions& options, std::ostream& out, std::ostream& err);
