#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/SamplePayload.h"
#include "mqtt/Topics.h"

// Home Assistant's MQTT discovery: for each device two retained sensor
// configurations (pressure, temperature) that point Home Assistant at the
// device's state and availability topics, so the sensors appear without
// configuring anything there.

// A device as discovery shows it.
struct DiscoveredDevice {
    std::string key;  // its journal key, also its topic level ("sn4321")
    uint8_t address = 0;
    std::optional<uint16_t> model;
    std::optional<uint16_t> serial;
};

// The names Home Assistant shows, in the user's language: the program
// gives them.
struct DiscoveryWords {
    std::string pressure;  // the sensors' names
    std::string temperature;
    std::string product;  // a device is "<product> N<serial>",
    std::string address;  // or "<product>, <address> <n>" without one
    std::string manufacturer;
};

struct DiscoveryMessage {
    std::string topic;
    std::string payload;  // retained
};

// Where Home Assistant announces itself: "online" after each start.
std::string homeAssistantStatusTopic(const std::string& haPrefix);

// The object id of one sensor: <collector>_<device>_<quantity>, each made of
// letters, digits, '_' and '-' only, as Home Assistant wants it.
std::string homeAssistantObjectId(const std::string& collector, const std::string& device,
                                  const std::string& quantity);

// The two configurations of a device, pressure first:
//   <haPrefix>/sensor/<object id>/config
//   {"name":"<pressure>","object_id":"...","unique_id":"...",
//    "device_class":"pressure","unit_of_measurement":"kPa","state_class":"measurement",
//    "state_topic":"...","value_template":"{{ value_json.pressure }}",
//    "availability_topic":"...",
//    "device":{"identifiers":["..."],"name":"<product> N4321","model":"1008",
//              "manufacturer":"<manufacturer>"}}
std::vector<DiscoveryMessage> homeAssistantConfigs(const std::string& haPrefix,
                                                   const std::string& collector,
                                                   const CollectorTopics& topics,
                                                   const DiscoveredDevice& device,
                                                   const DiscoveryWords& words);
