#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "recording/SampleOutcome.h"

// The word a subscriber reads for how the sample's poll went: "ok",
// "no_answer", "crc_error", "exception", "foreign_reply", "port_lost",
// "backed_off", and "no_value" where the journal kept no outcome (a gap it
// marks after a stop, or a record of an older version) and holds no values.
// Machine words: they never change.
const char* sampleStateWord(SampleOutcome outcome);

// One sample as it goes out.
struct PublishedSample {
    int64_t utcMilliseconds = 0;
    std::optional<float> pressure;     // kPa
    std::optional<float> temperature;  // °C
    SampleOutcome state = SampleOutcome::NotKept;
    uint8_t exceptionCode = 0;  // state exception: the device's code, 0 when not known
    uint8_t address = 0;
    std::optional<uint16_t> model;
    std::optional<uint16_t> serial;
    // The device's journal numbers its samples in the order written, so a
    // subscriber can drop a sample it got twice (after a restart).
    uint64_t sequence = 0;
};

// The sample as one JSON object:
//   {"time":"2026-12-16T01:02:03.000Z","pressure":101.25,"temperature":20.5,
//    "state":"ok","address":1,"model":1008,"serial":4321,"sequence":17}
// Time in UTC with milliseconds; numbers as the shortest text that reads back
// as the same float; null for what is not known. An exception reply's code
// follows its state: "state":"exception","exception_code":4.
std::string samplePayload(const PublishedSample& sample);

// "2026-12-16T01:02:03.000Z".
std::string utcTimeText(int64_t utcMilliseconds);
