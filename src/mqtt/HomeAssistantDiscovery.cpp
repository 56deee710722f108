#include "mqtt/HomeAssistantDiscovery.h"

#include <cstdint>
#include <cstdio>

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
        foreign = foreign || static_cast<unsigned char>(c) >= 0x80;
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    if (foreign) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%08x", hash);
        out += suffix;
    }
    return out.empty() ? "_" : out;
}

struct Quantity {
    const char* id;
    const char* name;
    const char* deviceClass;
    const char* unit;
};

constexpr Quantity kQuantities[] = {
    {"pressure", "Давление", "pressure", "kPa"},
    {"temperature", "Температура", "temperature", "°C"},
};

std::string deviceName(const DiscoveredDevice& device) {
    if (device.serial) {
        return "Датчик Ворн N" + std::to_string(*device.serial);
    }
    // Without a serial number the address is all that tells devices apart.
    return "Датчик Ворн, адрес " + std::to_string(device.address);
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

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
                                                   const DiscoveredDevice& device) {
    const std::string deviceId = homeAssistantObjectId(collector, device.key, "device");
    std::string deviceJson = "{\"identifiers\":[" + jsonString(deviceId) +
                             "],\"name\":" + jsonString(deviceName(device));
    if (device.model) {
        deviceJson += ",\"model\":" + jsonString(std::to_string(*device.model));
    }
    deviceJson += ",\"manufacturer\":\"Ворн\"}";

    std::vector<DiscoveryMessage> out;
    for (const Quantity& q : kQuantities) {
        const std::string id = homeAssistantObjectId(collector, device.key, q.id);
        std::string json =
            "{\"name\":" + jsonString(q.name) + ",\"object_id\":" + jsonString(id) +
            ",\"unique_id\":" + jsonString(id) + ",\"device_class\":" + jsonString(q.deviceClass) +
            ",\"unit_of_measurement\":" + jsonString(q.unit) + ",\"state_class\":\"measurement\"" +
            ",\"state_topic\":" + jsonString(topics.samples(device.key)) +
            ",\"value_template\":" + jsonString(std::string("{{ value_json.") + q.id + " }}") +
            ",\"availability_topic\":" + jsonString(topics.availability(device.key)) +
            ",\"device\":" + deviceJson + "}";
        out.push_back({topicPrefix(haPrefix) + "/sensor/" + id + "/config", std::move(json)});
    }
    return out;
}
