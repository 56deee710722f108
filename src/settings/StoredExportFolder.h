#pragma once

#include <QString>

// The folder of the last accepted export; empty when none is stored.
QString storedExportFolder();
// False when the store cannot be written.
bool storeExportFolder(const QString& folder);
