#include "mqtt/SamplePayload.h"

#include <charconv>
#include <ctime>

namespace {

void appendNumber(std::string& out, const std::optional<float>& value) {
    if (!value) {
        out += "null";
        return;
    }
    char text[32];
    // Shortest round trip, and a point whatever the locale.
    const auto [end, error] = std::to_chars(text, text + sizeof text, *value);
    if (error != std::errc{}) {
        out += "null";
        return;
    }
    out.append(text, end);
}

template <typename T>
void appendInteger(std::string& out, const std::optional<T>& value) {
    out += value ? std::to_string(*value) : std::string("null");
}

}  // namespace

const char* sampleStateText(SampleState state) {
    switch (state) {
        case SampleState::Ok:
            return "ok";
        case SampleState::NoAnswer:
            return "no answer";
        case SampleState::BadCrc:
            return "bad crc";
        case SampleState::BackedOff:
            return "backed off";
        case SampleState::NoValue:
            break;
    }
    return "no value";
}

std::string utcTimeText(int64_t utcMilliseconds) {
    // Floor division, so a time before 1970 still has 0..999 milliseconds.
    int64_t seconds = utcMilliseconds / 1000;
    int64_t millis = utcMilliseconds % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string samplePayload(const PublishedSample& sample) {
    std::string out;
    out.reserve(160);
    out += "{\"time\":\"";
    out += utcTimeText(sample.utcMilliseconds);
    out += "\",\"pressure\":";
    appendNumber(out, sample.pressure);
    out += ",\"temperature\":";
    appendNumber(out, sample.temperature);
    out += ",\"state\":\"";
    out += sampleStateText(sample.state);  // plain words: nothing to escape
    out += "\",\"address\":";
    out += std::to_string(sample.address);
    out += ",\"model\":";
    appendInteger(out, sample.model);
    out += ",\"serial\":";
    appendInteger(out, sample.serial);
    out += ",\"sequence\":";
    out += std::to_string(sample.sequence);
    out += '}';
    return out;
}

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
