/*
 * Turns one sample into the JSON text that subscribers read. samplePayload fills the object key by
 * key, taking the time, the state word and the optional numbers from the helpers above it. An
 * unknown reading, model or serial keeps its key with null, while exception_code is left out
 * altogether when there is none to tell. No state is kept between calls.
 */
#include "mqtt/SamplePayload.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "mqtt/Json.h"

namespace {

// A float as the shortest text that reads back as it; a whole one without
// the ".0" the library would give it.
Json number(const std::optional<float>& value) {
    // JSON has no NaN or infinity, so these go out as null like a missing value.
    if (!value || !std::isfinite(*value)) {
        return nullptr;
    }
    // 20.0 goes out as 20, while 20.5 falls through as a float. The bound keeps the cast within
    // int64_t, where overflow would be undefined.
    if (std::nearbyint(*value) == *value && std::fabs(*value) < 1e15f) {
        return static_cast<int64_t>(*value);
    }
    return *value;
}

template <typename T>
Json integer(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

const char* sampleStateWord(SampleOutcome outcome) {
    switch (outcome) {
        case SampleOutcome::Answered:
            return "ok";
        case SampleOutcome::NoAnswer:
            return "no_answer";
        case SampleOutcome::DamagedReply:
            return "crc_error";
        case SampleOutcome::Exception:
            return "exception";
        case SampleOutcome::ForeignReply:
            return "foreign_reply";
        case SampleOutcome::PortLost:
            return "port_lost";
        case SampleOutcome::BackedOff:
            return "backed_off";
        // Shares the return below the switch with any value outside the enum.
        case SampleOutcome::NotKept:
            break;
    }
    return "no_value";
}

std::string utcTimeText(int64_t utcMilliseconds) {
    // Floor division, so a time before 1970 still has 0..999 milliseconds.
    int64_t seconds = utcMilliseconds / 1000;
    int64_t millis = utcMilliseconds % 1000;
    // Division truncates toward zero: -1 gives 0 s and -1 ms, corrected here to -1 s and 999 ms,
    // that is 1969-12-31T23:59:59.999Z.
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
    Json out;
    out["time"] = utcTimeText(sample.utcMilliseconds);
    out["pressure"] = number(sample.pressure);
    out["temperature"] = number(sample.temperature);
    out["state"] = sampleStateWord(sample.state);
    if (sample.state == SampleOutcome::Exception && sample.exceptionCode != 0) {
        out["exception_code"] = sample.exceptionCode;
    }
    out["address"] = sample.address;
    out["model"] = integer(sample.model);
    out["serial"] = integer(sample.serial);
    out["sequence"] = sample.sequence;
    return out.dump();
}
