/*
 * Keeps one folder path in the settings store, opened anew by each call.
 */
#include "settings/StoredExportFolder.h"

#include <QSettings>

#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"

QString storedExportFolder() {
    return openSettingsStore()->value(SettingsKeys::kExportFolder).toString();
}

bool storeExportFolder(const QString& folder) {
    const auto store = openSettingsStore();
    if (!store->isWritable()) {
        return false;
    }
    store->setValue(SettingsKeys::kExportFolder, folder);
    // Written out now, so that status() covers this write and not only the opening.
    store->sync();
    return store->status() == QSettings::NoError;
}
