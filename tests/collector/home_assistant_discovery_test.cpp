/*
 * Checks the discovery messages by which Home Assistant learns of a device's sensors, with plain
 * calls on literal input and no broker. homeAssistantConfigs takes a device, the collector's name
 * and its topics, and gives the pressure message first, then the temperature one. The collector's
 * name takes two ways through it: state and availability topics keep it as it is, while ids and
 * the config topics built from them hold only ASCII letters, digits, underscore and hyphen. The
 * later tests hold that narrowing to distinct, repeatable ids, and the payload to valid escaping.
 */
#include <gtest/gtest.h>

#include "collector/DiscoveryWords.h"
#include "mqtt/HomeAssistantDiscovery.h"

namespace {

// Lets the rows below give a model and a serial number as plain numbers, or std::nullopt for a
// device that never told them.
DiscoveredDevice device(std::string key, uint8_t address, std::optional<uint16_t> model,
                        std::optional<uint16_t> serial) {
    return DiscoveredDevice{std::move(key), address, model, serial};
}

// One row: the input, then the two topics and payloads expected in full. The expected texts are
// plain pointers, but the other side of each comparison is a std::string, so contents are
// compared, not addresses.
struct ConfigCase {
    const char* name;
    std::string haPrefix;
    std::string collector;
    DiscoveredDevice device;
    const char* pressureTopic;
    const char* pressure;
    const char* temperatureTopic;
    const char* temperature;
};

}  // namespace

TEST(HomeAssistantDiscovery, MakesOneRetainedConfigPerSensor) {
    // Payloads are compared byte for byte, so the order of fields counts, and a change of wording
    // in kDiscoveryWords has to be repeated here. In the second row the model field is left out
    // altogether, the device is named by its address, and line-1.plant becomes line-1_plant in ids
    // but stays dotted in state_topic. Both sensors of a row share one device identifier, by which
    // Home Assistant shows them as one device.
    const ConfigCase cases[] = {
        {"serial and model", "homeassistant", "east", device("sn4321", 1, 1008, 4321),
         "homeassistant/sensor/east_sn4321_pressure/config",
         R"({"name":"Давление","object_id":"east_sn4321_pressure","unique_id":"east_sn4321_pressure","device_class":"pressure","unit_of_measurement":"kPa","state_class":"measurement","state_topic":"vorn/east/sn4321/state","value_template":"{{ value_json.pressure }}","availability_topic":"vorn/east/sn4321/availability","device":{"identifiers":["east_sn4321_device"],"name":"Датчик Ворн N4321","model":"1008","manufacturer":"Ворн"}})",
         "homeassistant/sensor/east_sn4321_temperature/config",
         R"({"name":"Температура","object_id":"east_sn4321_temperature","unique_id":"east_sn4321_temperature","device_class":"temperature","unit_of_measurement":"°C","state_class":"measurement","state_topic":"vorn/east/sn4321/state","value_template":"{{ value_json.temperature }}","availability_topic":"vorn/east/sn4321/availability","device":{"identifiers":["east_sn4321_device"],"name":"Датчик Ворн N4321","model":"1008","manufacturer":"Ворн"}})"},
        // A host name with dots and a device that never told its serial
        // number nor model; the prefix is cleaned as every topic prefix is.
        {"no serial, dotted name", "ha//", "line-1.plant",
         device("addr7", 7, std::nullopt, std::nullopt),
         "ha/sensor/line-1_plant_addr7_pressure/config",
         R"({"name":"Давление","object_id":"line-1_plant_addr7_pressure","unique_id":"line-1_plant_addr7_pressure","device_class":"pressure","unit_of_measurement":"kPa","state_class":"measurement","state_topic":"vorn/line-1.plant/addr7/state","value_template":"{{ value_json.pressure }}","availability_topic":"vorn/line-1.plant/addr7/availability","device":{"identifiers":["line-1_plant_addr7_device"],"name":"Датчик Ворн, адрес 7","manufacturer":"Ворн"}})",
         "ha/sensor/line-1_plant_addr7_temperature/config",
         R"({"name":"Температура","object_id":"line-1_plant_addr7_temperature","unique_id":"line-1_plant_addr7_temperature","device_class":"temperature","unit_of_measurement":"°C","state_class":"measurement","state_topic":"vorn/line-1.plant/addr7/state","value_template":"{{ value_json.temperature }}","availability_topic":"vorn/line-1.plant/addr7/availability","device":{"identifiers":["line-1_plant_addr7_device"],"name":"Датчик Ворн, адрес 7","manufacturer":"Ворн"}})"},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DiscoveryMessage> messages =
            homeAssistantConfigs(c.haPrefix, c.collector, CollectorTopics("vorn", c.collector),
                                 c.device, kDiscoveryWords);
        // Stops the test here if a message is missing, since both are indexed next.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].topic, c.pressureTopic);
        EXPECT_EQ(messages[0].payload, c.pressure);
        EXPECT_EQ(messages[1].topic, c.temperatureTopic);
        EXPECT_EQ(messages[1].payload, c.temperature);
    }
}

TEST(HomeAssistantDiscovery, StatusTopicAndIds) {
    EXPECT_EQ(homeAssistantStatusTopic("homeassistant"), "homeassistant/status");
    // A plus sign is a wildcard in MQTT and may not stand in a topic that is published to. Only
    // that level is replaced; the slashes around it stay.
    EXPECT_EQ(homeAssistantStatusTopic("a/+/b"), "a/_/b/status");
    EXPECT_EQ(homeAssistantObjectId("east", "sn1", "pressure"), "east_sn1_pressure");
    EXPECT_EQ(homeAssistantObjectId("line-1.plant", "addr7", "device"),
              "line-1_plant_addr7_device");
}

// Names in another script lose every letter; their ids must still differ.
TEST(HomeAssistantDiscovery, NamesOutsideAsciiKeepTheirOwnIds) {
    // Both names have five letters, so putting an underscore for each letter would give the same
    // id twice. Something more of the name has to reach the id.
    const std::string north = homeAssistantObjectId("север", "sn1", "pressure");
    const std::string west = homeAssistantObjectId("запад", "sn1", "pressure");
    EXPECT_NE(north, west);
    EXPECT_NE(homeAssistantObjectId("цех 2", "sn1", "pressure"),
              homeAssistantObjectId("цех 3", "sn1", "pressure"));
    // The ids may hold only these characters, and the key and the last word must come through
    // unchanged at the end.
    for (const std::string& id : {north, west}) {
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789_-"),
                  std::string::npos)
            << id;
        EXPECT_TRUE(id.ends_with("_sn1_pressure")) << id;
    }
    // The same name gives the same id at every start.
    EXPECT_EQ(north, homeAssistantObjectId("север", "sn1", "pressure"));
    // The same topics object goes into both calls, so a difference in the config topics can come
    // only from the collector's name. With equal topics, one collector's sensor would take the
    // place of the other's at the broker.
    const CollectorTopics topics("vorn", "север");
    const auto a = homeAssistantConfigs("homeassistant", "север", topics, {"sn1", 1, 1008, 1},
                                        kDiscoveryWords);
    const auto b = homeAssistantConfigs("homeassistant", "запад", topics, {"sn1", 1, 1008, 1},
                                        kDiscoveryWords);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_NE(a[k].topic, b[k].topic);
    }
    EXPECT_EQ(homeAssistantObjectId("", "sn1", "pressure"), "__sn1_pressure");
}

// Topics come from the configuration: whatever they hold, the payload stays JSON.
TEST(HomeAssistantDiscovery, TopicsAreEscapedInsideThePayload) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("state_topic":"plain/c/sn1/state")"},
        {"a\"b\\c", R"("state_topic":"a\"b\\c/c/sn1/state")"},
        {"line\nnext\ttab\r", R"("state_topic":"line\nnext\ttab\r/c/sn1/state")"},
        {std::string("\x01", 1), R"("state_topic":"\u0001/c/sn1/state")"},
        {"Цех", R"("state_topic":"Цех/c/sn1/state")"},
    };
    for (const auto& [prefix, json] : cases) {
        const auto configs = homeAssistantConfigs(
            "homeassistant", "c", CollectorTopics(prefix, "c"), {"sn1", 1, 1, 1}, kDiscoveryWords);
        ASSERT_EQ(configs.size(), 2u);
        // Looks for one field with its closing quote, so this test does not depend on the wording
        // of the rest.
        EXPECT_NE(configs[0].payload.find(json), std::string::npos) << configs[0].payload;
    }
}
