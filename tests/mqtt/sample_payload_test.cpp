/*
 * Checks the text that goes out over MQTT: the JSON of a sample, its time, and the topics it is
 * published under. The tests are tables of inputs with the exact text expected, run through
 * samplePayload, utcTimeText, topicLevel and topicPrefix, with the case printed on a mismatch.
 * CollectorTopics is checked last, as it puts a prefix and cleaned levels together into whole
 * topics.
 */
#include <gtest/gtest.h>

#include "mqtt/SamplePayload.h"
#include "mqtt/Topics.h"

namespace {

constexpr int64_t kTime = 1797382923000;  // 2026-12-16T01:02:03Z

struct PayloadCase {
    const char* name;
    PublishedSample sample;
    const char* json;
};

// Leaves the exception code unset; a case that needs one sets it afterwards. The defaults for time
// and sequence keep the table to what differs between cases.
PublishedSample sample(std::optional<float> p, std::optional<float> t, SampleOutcome state,
                       uint8_t address, std::optional<uint16_t> model,
                       std::optional<uint16_t> serial, int64_t ms = kTime, uint64_t seq = 7) {
    PublishedSample s;
    s.utcMilliseconds = ms;
    s.pressure = p;
    s.temperature = t;
    s.state = state;
    s.address = address;
    s.model = model;
    s.serial = serial;
    s.sequence = seq;
    return s;
}

}  // namespace

// Whole strings are compared, so the order of the fields and the absence of spaces are fixed along
// with the values. The state texts are what subscribers see and do not follow the enumerator
// names: DamagedReply is "crc_error", NotKept is "no_value".
TEST(SamplePayload, IsTheSampleAsOneJsonObject) {
    // Missing readings, model or serial are written as null, so those fields are there in every
    // object. The largest 64-bit sequence must come out digit for digit, which a detour through a
    // double would not give.
    const PayloadCase cases[] = {
        {"answered", sample(101.25f, 20.5f, SampleOutcome::Answered, 1, 1008, 4321),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":101.25,"temperature":20.5,"state":"ok","address":1,"model":1008,"serial":4321,"sequence":7})"},
        {"no answer",
         sample(std::nullopt, std::nullopt, SampleOutcome::NoAnswer, 247, std::nullopt,
                std::nullopt, kTime + 999, 0),
         R"({"time":"2026-12-16T01:02:03.999Z","pressure":null,"temperature":null,"state":"no_answer","address":247,"model":null,"serial":null,"sequence":0})"},
        {"bad crc", sample(std::nullopt, std::nullopt, SampleOutcome::DamagedReply, 5, 2010, 65535),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":null,"temperature":null,"state":"crc_error","address":5,"model":2010,"serial":65535,"sequence":7})"},
        {"backed off", sample(std::nullopt, std::nullopt, SampleOutcome::BackedOff, 2, 1, 2),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":null,"temperature":null,"state":"backed_off","address":2,"model":1,"serial":2,"sequence":7})"},
        {"journal gap", sample(std::nullopt, std::nullopt, SampleOutcome::NotKept, 3, 1, 2),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":null,"temperature":null,"state":"no_value","address":3,"model":1,"serial":2,"sequence":7})"},
        {"exception", sample(std::nullopt, std::nullopt, SampleOutcome::Exception, 4, 1, 2),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":null,"temperature":null,"state":"exception","address":4,"model":1,"serial":2,"sequence":7})"},
        {"exception with its code",
         [] {
             PublishedSample s =
                 sample(std::nullopt, std::nullopt, SampleOutcome::Exception, 4, 1, 2);
             // Unlike the fields written as null, exception_code appears only when it is set: the
             // case before this one has the same state and no such field.
             s.exceptionCode = 2;
             return s;
         }(),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":null,"temperature":null,"state":"exception","exception_code":2,"address":4,"model":1,"serial":2,"sequence":7})"},
        {"foreign reply", sample(std::nullopt, std::nullopt, SampleOutcome::ForeignReply, 4, 1, 2),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":null,"temperature":null,"state":"foreign_reply","address":4,"model":1,"serial":2,"sequence":7})"},
        {"port lost", sample(std::nullopt, std::nullopt, SampleOutcome::PortLost, 4, 1, 2),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":null,"temperature":null,"state":"port_lost","address":4,"model":1,"serial":2,"sequence":7})"},
        // The shortest text that reads back as the same float, never "-0" nor
        // an exponent for plain values, a point whatever the locale.
        {"negative and small", sample(-0.5f, -40.125f, SampleOutcome::Answered, 1, 1, 1),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":-0.5,"temperature":-40.125,"state":"ok","address":1,"model":1,"serial":1,"sequence":7})"},
        {"not exact in binary", sample(0.1f, 1330.7784f, SampleOutcome::Answered, 1, 1, 1),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":0.1,"temperature":1330.7784,"state":"ok","address":1,"model":1,"serial":1,"sequence":7})"},
        {"whole and negative zero", sample(1200.0f, -0.0f, SampleOutcome::Answered, 1, 1, 1),
         R"({"time":"2026-12-16T01:02:03.000Z","pressure":1200,"temperature":0,"state":"ok","address":1,"model":1,"serial":1,"sequence":7})"},
        {"epoch", sample(0.0f, 0.0f, SampleOutcome::Answered, 1, 1, 1, 0, 18446744073709551615ull),
         R"({"time":"1970-01-01T00:00:00.000Z","pressure":0,"temperature":0,"state":"ok","address":1,"model":1,"serial":1,"sequence":18446744073709551615})"},
    };
    for (const PayloadCase& c : cases) {
        EXPECT_EQ(samplePayload(c.sample), c.json) << c.name;
    }
}

TEST(SamplePayload, TimesAreUtcWithMilliseconds) {
    // Times before the epoch need the seconds rounded down, not toward zero: -1 ms is second -1
    // with 999 ms, thus 23:59:59.999 of the day before. The third case falls on the leap day of
    // 2000, a century year that has one because 400 divides it.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951782400123, "2000-02-29T00:00:00.123Z"},
        {4102444799999, "2099-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(utcTimeText(ms), text) << ms;
    }
}

// In MQTT "/" separates levels, "+" and "#" are wildcards for subscriptions, and a topic may not
// hold a null character. Left in a name, they would split the topic or make it invalid to publish
// to.
TEST(SamplePayload, TopicLevelsCarryNoFilterNorSeparator) {
    // Each such character becomes one "_", and an empty name becomes "_" so that the level does
    // not vanish. Other text, Cyrillic and spaces included, passes unchanged. The explicit length
    // 3 keeps the string from ending at its null character.
    const std::pair<std::string, std::string> levels[] = {
        {"sn4321", "sn4321"}, {"a/b", "a_b"}, {"+", "_"},
        {"#", "_"},           {"", "_"},      {std::string("x\0y", 3), "x_y"},
        {"Цех 1", "Цех 1"},
    };
    for (const auto& [name, level] : levels) {
        EXPECT_EQ(topicLevel(name), level) << name;
    }
    // A prefix may span several levels, so its slashes stay as separators and each level is
    // cleaned by itself: "a+/#" gives "a_" and "_". Empty levels from leading, doubled or trailing
    // slashes are dropped, and if none remains the prefix is "_".
    const std::pair<std::string, std::string> prefixes[] = {
        {"vorn", "vorn"},
        {"plant/vorn", "plant/vorn"},
        {"/plant//vorn/", "plant/vorn"},
        {"a+/#", "a_/_"},
        {"", "_"},
        {"///", "_"},
    };
    for (const auto& [prefix, made] : prefixes) {
        EXPECT_EQ(topicPrefix(prefix), made) << prefix;
    }
}

TEST(SamplePayload, TheCollectorsTopics) {
    // The same slash is treated in two ways: the prefix keeps its own as two levels, while
    // "host/1" has to stay a single level and becomes "host_1".
    const CollectorTopics topics("plant/vorn", "host/1");
    EXPECT_EQ(topics.status(), "plant/vorn/host_1/status");
    EXPECT_EQ(topics.samples("sn4321"), "plant/vorn/host_1/sn4321/state");
    // Device keys are cleaned as well, so "addr#5" cannot bring a wildcard into the topic.
    EXPECT_EQ(topics.availability("addr#5"), "plant/vorn/host_1/addr_5/availability");
}
