#pragma once

#include <QString>

// The folder of the last accepted export; empty when none is stored.
QString StoredExportFolder();
// False when the store cannot be written.
bool StoreExportFolder(const QString& folder);
