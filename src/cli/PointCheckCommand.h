#pragma once

#include <atomic>
#include <ostream>

#include "cli/CliOptions.h"

// vornctl check: one point against the calibrator's pressure, recorded in
// the device's audit trail. The exit status as runCliCommand's.
int checkPoint(const CliOptions& options, std::ostream& out, std::ostream& err,
               const std::atomic<bool>& stop);
