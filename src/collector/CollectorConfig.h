#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One RS-485 line the collector polls.
struct LineConfig {
    std::string name;  // [line NAME]
    std::string port;
    uint32_t baud = 9600;
    uint8_t parity = 0;    // the stored parity code: none, odd, even, mark, space
    uint8_t stopBits = 0;  // the stored stop-bits code: 0 one, 2 two
    bool echo = false;
    std::vector<uint8_t> devices;  // in the order given
    bool searchAtStart = false;    // search = at-start: the devices found at start
};

struct CollectorConfig {
    // [broker]
    std::string url = "mqtt://127.0.0.1:1883";
    std::string clientId;  // empty: "vorn-collector-" + name
    std::string user;
    std::string passwordFile;
    std::string caFile;
    std::string topicPrefix = "vorn";
    std::string name;  // the collector's topic level; empty: the host name
    // Home Assistant's MQTT discovery: the sensors' configurations, retained
    // under the prefix, and again whenever Home Assistant says "online".
    bool homeAssistant = false;
    std::string homeAssistantPrefix = "homeassistant";
    // [collector]
    std::string journal;  // empty: the collector's own (journalFolderOf("vorn-collector"))
    unsigned intervalMs = 1000;
    // [line NAME] ...
    std::vector<LineConfig> lines;
};

// A configuration the collector cannot run with; what() is the one line to
// show, e.g. "collector.ini:12: [line east] baud: 12345 is not a baud rate".
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads an INI text: "[section]" lines, "key = value" lines, blank lines and
// lines that begin with '#' or ';'. `fileName` names it in errors. Throws
// ConfigError for anything unknown, misspelt or missing.
CollectorConfig parseConfigText(const std::string& text, const std::string& fileName);
// The same for a file; an unreadable file is a ConfigError too.
CollectorConfig readConfigFile(const std::string& path);

// The configuration as an INI text that parseConfigText reads back the same.
std::string configText(const CollectorConfig& config);

// What the command line asks for.
struct CollectorArgs {
    CollectorConfig config;
    bool printConfig = false;
    bool help = false;
};

// --config FILE, or the quick start: --broker URL --line PATH [--baud N]
// --device ADDR... (one line named "line1"), and --journal DIR, --name NAME,
// --interval S, --user U, --password-file F, --ca-file F on top of either.
// Throws ConfigError ("vorn-collector: " is added by the caller).
CollectorArgs parseCollectorArgs(const std::vector<std::string>& args);

extern const char* const kCollectorUsage;
