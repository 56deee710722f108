#pragma once

#include "export/ExportSelection.h"

// Asks for a file in the save dialog and writes the selected samples into it
// as the text table (TextTable.h). Cancelling writes nothing; a file that
// cannot be created or written is reported in a message box.
void WriteTextFile(const HistorySnapshot& snapshot, const ExportSelection& selection);
