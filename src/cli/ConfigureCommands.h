#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"

// The commands that change a device: set-address, set-baud, zero, range and
// factory, with the window's transactions, checks and words. Each asks
// first on a terminal (--yes does not), and records its event in the
// device's trail.

// The command of `word`, when it is one of these.
std::optional<CliCommand> configureCommandOf(const std::string& word);

// ADDR, and NEW or RATE. Throws CliUsageError.
void takeConfigureOperands(CliOptions& options, const std::string& word,
                           const std::vector<std::string>& operands);

// --average: seconds, decimals allowed, 0..60. Throws CliUsageError.
unsigned parseAverageMs(const std::string& value);

// Runs the command; the exit status.
int configureDevice(const CliOptions& options, std::ostream& out, std::ostream& err);
