/*
 * Keeps one percentage in the settings store and passes on only a stored number above 0.
 */
#include "settings/StoredPointTolerance.h"

#include <QSettings>

#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"

double storedPointTolerance(double fallback) {
    bool ok = false;
    const double stored = openSettingsStore()->value(SettingsKeys::kPointTolerance).toDouble(&ok);
    // A missing value or a text that is no number clears ok; 0, negatives and NaN fail the
    // comparison.
    return ok && stored > 0 ? stored : fallback;
}

bool storePointTolerance(double percent) {
    const auto store = openSettingsStore();
    if (!store->isWritable()) {
        return false;
    }
    store->setValue(SettingsKeys::kPointTolerance, percent);
    store->sync();
    return store->status() == QSettings::NoError;
}
