/*
 * Builds MQTT topic strings from free-form names: the constructor cleans prefix and collector once
 * into base_, and the per-device methods clean only the device name before appending a fixed last
 * level.
 */
#include "mqtt/Topics.h"

std::string topicLevel(const std::string& name) {
    if (name.empty()) {
        return "_";
    }
    std::string level = name;
    for (char& c : level) {
        if (c == '+' || c == '#' || c == '/' || c == '\0') {
            c = '_';
        }
    }
    return level;
}

std::string topicPrefix(const std::string& prefix) {
    std::string out;
    size_t start = 0;
    // The bound includes size(), so an empty prefix or a trailing '/' gets one more pass with an
    // empty level, which the length check drops; start then becomes size() + 1 and ends the loop.
    while (start <= prefix.size()) {
        size_t end = prefix.find('/', start);
        if (end == std::string::npos) {
            end = prefix.size();
        }
        if (end > start) {
            out += (out.empty() ? "" : "/") + topicLevel(prefix.substr(start, end - start));
        }
        start = end + 1;
    }
    return out.empty() ? "_" : out;
}

CollectorTopics::CollectorTopics(const std::string& prefix, const std::string& collector)
    : base_(topicPrefix(prefix) + "/" + topicLevel(collector)) {}

std::string CollectorTopics::status() const {
    return base_ + "/status";
}

std::string CollectorTopics::samples(const std::string& device) const {
    return base_ + "/" + topicLevel(device) + "/state";
}

std::string CollectorTopics::availability(const std::string& device) const {
    return base_ + "/" + topicLevel(device) + "/availability";
}

std::string CollectorTopics::event(const std::string& device) const {
    return base_ + "/" + topicLevel(device) + "/event";
}
