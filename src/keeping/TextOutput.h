#pragma once

#include <QString>

#include "sheets/TextTable.h"

// The save dialog of the text file: the chosen path, empty when cancelled.
QString askTextFileName();

// The box for a text file that could not be created or written; nothing for
// one written or cancelled.
void reportTextTable(const QString& path, const TextTableResult& result);
