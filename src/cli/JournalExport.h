#pragma once

#include <ostream>

#include "cli/CliOptions.h"

// vornctl export: the journals of the folder, or the one of --device, to a
// workbook or a text file, as the window's "Сохранить все датчики…" writes
// them. Returns the exit status; one line on `err` for a failure.
int exportJournals(const CliOptions& options, std::ostream& out, std::ostream& err);
