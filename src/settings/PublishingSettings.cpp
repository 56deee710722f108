/*
 * Loads and saves the MQTT publishing settings as one group of the settings store, which each call
 * opens anew. Loading starts from the struct's defaults and replaces what is stored; saving writes
 * every field.
 */
#include "settings/PublishingSettings.h"

#include <QSettings>

#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"

PublishingSettings storedPublishing() {
    const auto store = openSettingsStore();
    store->beginGroup(SettingsKeys::kPublishing);
    PublishingSettings settings;
    // A key stored with an empty text still replaces the default, so a URL saved empty is read
    // back empty.
    auto text = [&store](const char* key, QString& value) {
        if (store->contains(key)) {
            value = store->value(key).toString();
        }
    };
    // Only a value that converts to 1 means on; 2 or a text that is no number reads as off.
    settings.enabled = store->value(SettingsKeys::kPublishingOn, 0).toInt() == 1;
    text(SettingsKeys::kPublishingUrl, settings.url);
    text(SettingsKeys::kPublishingPrefix, settings.topicPrefix);
    text(SettingsKeys::kPublishingUser, settings.user);
    text(SettingsKeys::kPublishingPasswordFile, settings.passwordFile);
    text(SettingsKeys::kPublishingCaFile, settings.caFile);
    return settings;
}

bool storePublishing(const PublishingSettings& settings) {
    const auto store = openSettingsStore();
    if (!store->isWritable()) {
        return false;
    }
    store->beginGroup(SettingsKeys::kPublishing);
    store->setValue(SettingsKeys::kPublishingOn, settings.enabled ? 1 : 0);
    store->setValue(SettingsKeys::kPublishingUrl, settings.url);
    store->setValue(SettingsKeys::kPublishingPrefix, settings.topicPrefix);
    store->setValue(SettingsKeys::kPublishingUser, settings.user);
    store->setValue(SettingsKeys::kPublishingPasswordFile, settings.passwordFile);
    store->setValue(SettingsKeys::kPublishingCaFile, settings.caFile);
    store->endGroup();
    // setValue() may only queue the change; status() can tell of a failed write once sync() has
    // tried it.
    store->sync();
    return store->status() == QSettings::NoError;
}
