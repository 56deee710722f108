#pragma once

#include <atomic>
#include <ostream>

#include "cli/CliOptions.h"

// Exit statuses of vornctl.
constexpr int kExitDone = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitUsage = 2;

// Runs the command of `options`: results to `out`, failures and progress to
// `err`. `stop` ends a watch (or a scan) early. Returns the exit status.
int runCliCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                  const std::atomic<bool>& stop);

// The value truncated toward zero to `decimals` places, as the window shows
// it: 101.325 -> "101.32" (2), -1.05 -> "-1.0" (1).
std::string truncatedText(float value, int decimals);
