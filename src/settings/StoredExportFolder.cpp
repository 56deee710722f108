#include "settings/StoredExportFolder.h"

#include <QSettings>

#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"

QString StoredExportFolder() {
    return OpenSettingsStore()->value(SettingsKeys::kExportFolder).toString();
}

bool StoreExportFolder(const QString& folder) {
    const auto store = OpenSettingsStore();
    if (!store->isWritable()) {
        return false;
    }
    store->setValue(SettingsKeys::kExportFolder, folder);
    store->sync();
    return store->status() == QSettings::NoError;
}
