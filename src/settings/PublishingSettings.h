#pragma once

#include <QString>

// The window's MQTT publishing as stored: off unless turned on, and then
// the same broker settings as vorn-collector's [broker] section.
struct PublishingSettings {
    bool enabled = false;
    QString url = "mqtt://127.0.0.1:1883";
    QString topicPrefix = "vorn";
    QString user;
    QString passwordFile;
    QString caFile;
    bool operator==(const PublishingSettings&) const = default;
};

// The stored settings; the defaults above for what is not stored.
PublishingSettings storedPublishing();
// False when the store cannot be written.
bool storePublishing(const PublishingSettings& settings);
