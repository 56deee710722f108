/*
 * Builds the configuration messages that make a device's pressure and temperature sensors appear
 * in Home Assistant; sending them is left to the caller. For each row of kQuantities,
 * homeAssistantConfigs() makes one object id and uses it in both the topic and the payload, so the
 * two cannot differ. Each part of an id goes through idPart(), which keeps it within the allowed
 * characters. Nothing is remembered between calls: equal arguments give equal messages.
 */
#include "mqtt/HomeAssistantDiscovery.h"

#include <cstdint>
#include <cstdio>

#include "mqtt/Json.h"

namespace {

// Ids take [A-Za-z0-9_-]. A name in another script would lose all its
// letters, and two such collectors would share ids: those get a hash of the
// whole name. ASCII names keep the ids they have always had.
std::string idPart(const std::string& text) {
    std::string out;
    bool foreign = false;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        out += plain ? c : '_';
        // Replacement goes byte by byte, so a two-byte UTF-8 letter leaves two underscores.
        // "my.pc" becomes "my_pc" without a hash, as no byte of it reaches 0x80.
        foreign = foreign || static_cast<unsigned char>(c) >= 0x80;
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    if (foreign) {
        // The suffix takes 10 bytes: an underscore, eight hex digits and the closing zero.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%08x", hash);
        out += suffix;
    }
    return out.empty() ? "_" : out;
}

struct Quantity {
    const char* id;
    // A pointer to member, so that the table can be constant while the words come with each call.
    std::string DiscoveryWords::*name;
    const char* deviceClass;
    const char* unit;
};

constexpr Quantity kQuantities[] = {
    {"pressure", &DiscoveryWords::pressure, "pressure", "kPa"},
    {"temperature", &DiscoveryWords::temperature, "temperature", "°C"},
};

std::string deviceName(const DiscoveredDevice& device, const DiscoveryWords& words) {
    if (device.serial) {
        return words.product + " N" + std::to_string(*device.serial);
    }
    // Without a serial number the address is all that tells devices apart.
    return words.product + ", " + words.address + " " + std::to_string(device.address);
}

}  // namespace

std::string homeAssistantStatusTopic(const std::string& haPrefix) {
    return topicPrefix(haPrefix) + "/status";
}

std::string homeAssistantObjectId(const std::string& collector, const std::string& device,
                                  const std::string& quantity) {
    return idPart(collector) + "_" + idPart(device) + "_" + idPart(quantity);
}

std::vector<DiscoveryMessage> homeAssistantConfigs(const std::string& haPrefix,
                                                   const std::string& collector,
                                                   const CollectorTopics& topics,
                                                   const DiscoveredDevice& device,
                                                   const DiscoveryWords& words) {
    Json deviceJson;
    // Both sensors carry the same identifier, which is how Home Assistant groups them under one
    // device.
    deviceJson["identifiers"] =
        Json::array({homeAssistantObjectId(collector, device.key, "device")});
    deviceJson["name"] = deviceName(device, words);
    if (device.model) {
        deviceJson["model"] = std::to_string(*device.model);
    }
    deviceJson["manufacturer"] = words.manufacturer;

    std::vector<DiscoveryMessage> out;
    for (const Quantity& q : kQuantities) {
        const std::string id = homeAssistantObjectId(collector, device.key, q.id);
        Json json;
        json["name"] = words.*q.name;
        json["object_id"] = id;
        json["unique_id"] = id;
        json["device_class"] = q.deviceClass;
        json["unit_of_measurement"] = q.unit;
        json["state_class"] = "measurement";
        json["state_topic"] = topics.samples(device.key);
        // The id doubles as the key looked up in the sample's JSON: "pressure" gives {{
        // value_json.pressure }}. Changing an id therefore changes the value read as well as the
        // sensor's unique id.
        json["value_template"] = std::string("{{ value_json.") + q.id + " }}";
        json["availability_topic"] = topics.availability(device.key);
        json["device"] = deviceJson;
        out.push_back({topicPrefix(haPrefix) + "/sensor/" + id + "/config", json.dump()});
    }
    return out;
}
