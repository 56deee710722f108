/*
 * Feeds bytes with made-up arrival times to the frame assembler and checks which requests it cuts
 * out and which bytes it drops. Complete requests come back from feed(), while leftovers are given
 * up once the line has been silent for the gap, either in idle() or at the next feed(). The later
 * tests pass each request on to quietBefore() and report replies through frameSent(), to judge
 * whether the next request came too early. All times are offsets from one starting point, so
 * nothing sleeps.
 */
#include "sim/FrameAssembler.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "sim/SimLog.h"

namespace {

using namespace std::chrono_literals;
using Clock = FrameAssembler::Clock;

// Expects two digits and one separator per byte, hence the step of 3; "01 11" is read at offsets 0
// and 3. Double spaces would shift the digits.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < text.size(); k += 3) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(k, 2), nullptr, 16)));
    }
    return bytes;
}

// "RX ..." and "DROP ..." for each event, in order.
std::vector<std::string> describe(const std::vector<FrameAssembler::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        out.push_back((e.kind == FrameAssembler::Event::Kind::Request ? "RX " : "DROP ") +
                      toHex(e.bytes));
    }
    return out;
}

// Short against the 20ms between chunks that should be separated, long against the 1ms between
// those that belong together.
constexpr auto kGap = 4ms;

struct Chunk {
    std::string bytes;
    std::chrono::milliseconds at;  // since the start
};

// The chunks go in with their times; the expected lines cover the whole run, in order, including
// what the last silence brings out.
struct ResyncCase {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<std::string> expected;  // after a final silence
};

void PrintTo(const ResyncCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameResync : public testing::TestWithParam<ResyncCase> {};

TEST_P(FrameResync, CutsRequestsAndDropsTheRest) {
    FrameAssembler assembler(kGap);
    const Clock::time_point t0 = Clock::now();
    std::vector<std::string> seen;
    for (const Chunk& chunk : GetParam().chunks) {
        // There is no idle() between chunks, so a gap that passed in the meantime has to be
        // noticed by feed() itself.
        for (auto& s : describe(assembler.feed(hex(chunk.bytes), t0 + chunk.at))) {
            seen.push_back(s);
        }
    }
    // One second is far beyond the last chunk plus the gap, so whatever is still held must come
    // out now.
    for (auto& s : describe(assembler.idle(t0 + 1s))) {
        seen.push_back(s);
    }
    EXPECT_EQ(seen, GetParam().expected);
    // With nothing held there is nothing to wait for, so no deadline may remain.
    EXPECT_FALSE(assembler.deadline().has_value());
}

// In "SilenceEndsAPartialRequest" three bytes arrive at 0ms and the next at 20ms, over the 4ms
// gap, so they are dropped before the new request is read. Function 2B has no known length:
// silence marks its end and the checksum then decides, 77 passing and 78 not. Damaged bytes are
// held until silence too, since more bytes could still make sense of them.
const ResyncCase kResyncCases[] = {
    {"TwoRequestsInOneRead",
     {{"01 04 00 50 00 04 F1 D8 01 11 C0 2C", 0ms}},
     {"RX 01 04 00 50 00 04 F1 D8", "RX 01 11 C0 2C"}},
    {"RequestSplitAcrossReads",
     {{"01 10 00 FF 00 01", 0ms}, {"02 00 05 72 5C", 1ms}},
     {"RX 01 10 00 FF 00 01 02 00 05 72 5C"}},
    {"GarbageBeforeARequest",
     {{"FF 00 01 04 00 50 00 04 F1 D8", 0ms}},
     {"DROP FF 00", "RX 01 04 00 50 00 04 F1 D8"}},
    {"SilenceEndsAPartialRequest",
     {{"01 04 00", 0ms}, {"01 04 00 50 00 04 F1 D8", 20ms}},
     {"DROP 01 04 00", "RX 01 04 00 50 00 04 F1 D8"}},
    {"DamagedRequestIsDroppedNotAnswered",
     {{"01 04 00 50 00 04 F1 D9", 0ms}, {"01 11 C0 2C", 20ms}},
     {"DROP 01 04 00 50 00 04 F1 D9", "RX 01 11 C0 2C"}},
    {"UnknownFunctionEndsAtSilence", {{"01 2B 0E 01 00 70 77", 0ms}}, {"RX 01 2B 0E 01 00 70 77"}},
    {"UnknownFunctionWithBadCrcIsDropped",
     {{"01 2B 0E 01 00 70 78", 0ms}},
     {"DROP 01 2B 0E 01 00 70 78"}},
    {"LoneByteIsDroppedAtSilence", {{"01", 0ms}}, {"DROP 01"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameResync, testing::ValuesIn(kResyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameAssembler, WaitsForTheRestOfARequestWithinTheGap) {
    FrameAssembler assembler(kGap);
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(assembler.feed(hex("01 04 00 50"), t0).empty());
    ASSERT_TRUE(assembler.deadline().has_value());
    // The deadline is the time of the last bytes plus the gap, here t0 + 4ms. One millisecond
    // earlier idle() must leave the four bytes alone, so that the rest can still complete them.
    EXPECT_EQ(*assembler.deadline(), t0 + kGap);
    EXPECT_TRUE(assembler.idle(t0 + kGap - 1ms).empty());
    EXPECT_EQ(describe(assembler.feed(hex("00 04 F1 D8"), t0 + kGap - 1ms)),
              std::vector<std::string>{"RX 01 04 00 50 00 04 F1 D8"});
}

TEST(FrameAssembler, RequestCarriesTheTimeOfItsFirstByte) {
    FrameAssembler assembler(std::chrono::milliseconds(4));
    const auto t0 = FrameAssembler::Clock::now();
    const std::vector<uint8_t> request = {0x01, 0x04, 0x00, 0x50, 0x00, 0x04, 0xF1, 0xD8};
    // Three bytes are not enough for a request, so no event comes yet, but their time has to be
    // remembered.
    EXPECT_TRUE(assembler.feed(std::span(request).first(3), t0).empty());
    const auto events =
        assembler.feed(std::span(request).subspan(3), t0 + std::chrono::milliseconds(2));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, request);
    // The request is completed at 2ms but is stamped with t0; timing of the quiet before it would
    // otherwise come out too long.
    EXPECT_EQ(events[0].firstByte, t0);
}

// Functions 03, 04 and 05 have a fixed length of 8, and 11 has 4. Function 10 carries its own byte
// count in the seventh byte: 7 bytes up to there, the data and 2 of checksum, so a count of 2
// gives 11 and a count of 4 gives 13. Until that byte is in, or for a function it does not know,
// there is no length.
TEST(FrameAssembler, RequestLengthFollowsTheFunctionCode) {
    EXPECT_EQ(requestLength(hex("01 03")), 8u);
    EXPECT_EQ(requestLength(hex("01 04")), 8u);
    EXPECT_EQ(requestLength(hex("01 05")), 8u);
    EXPECT_EQ(requestLength(hex("01 11")), 4u);
    EXPECT_FALSE(requestLength(hex("01 10 00 FF 00 01")).has_value());
    EXPECT_EQ(requestLength(hex("01 10 00 FF 00 01 02")), 11u);
    EXPECT_EQ(requestLength(hex("01 10 00 FF 00 02 04")), 13u);
    EXPECT_FALSE(requestLength(hex("01")).has_value());
    EXPECT_FALSE(requestLength(hex("01 2B")).has_value());
}

// The quiet before each request, as a device on the line measures it.
struct QuietCase {
    const char* name;
    // Decides whether the assembler is given the line format, from which it can work out how long
    // a request lasts.
    bool paced;
    // Our reply's end, since the start, before the second request; none
    // when the first request is not answered.
    std::optional<std::chrono::microseconds> replyEnd;
    std::chrono::microseconds second;  // the second request's arrival
    // Empty and false differ: false means a quiet was measured and was long enough.
    std::optional<bool> early;         // none: nothing known before it
};

void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestQuiet : public testing::TestWithParam<QuietCase> {};

// 9600 bit/s 8N1: a request of 8 bytes lasts 8333 us, the gap 3646 us.
TEST_P(RequestQuiet, CountsFromTheLatestFrameOnTheLine) {
    const QuietCase& c = GetParam();
    const LineFormat line{9600, 8, Parity::None, 1};
    // The gap is passed in both cases; only the line format is withheld when unpaced.
    FrameAssembler assembler(line.frameGap(), c.paced ? std::optional(line) : std::nullopt);
    const auto t0 = Clock::now();
    const auto request = hex("01 04 00 50 00 04 F1 D8");
    const auto first = assembler.feed(request, t0);
    ASSERT_EQ(first.size(), 1u);
    // The calls follow the events on the line: the first request, our reply if there is one, then
    // the second request.
    EXPECT_FALSE(assembler.quietBefore(first[0])) << "nothing came before the first";
    if (c.replyEnd) {
        assembler.frameSent(t0 + *c.replyEnd);
    }
    const auto second = assembler.feed(request, t0 + c.second);
    ASSERT_EQ(second.size(), 1u);
    const auto quiet = assembler.quietBefore(second[0]);
    // Fatal on failure, so that *c.early below is read only when it holds a value.
    ASSERT_EQ(quiet.has_value(), c.early.has_value());
    if (quiet) {
        EXPECT_EQ(assembler.early(*quiet), *c.early)
            << std::chrono::duration_cast<std::chrono::microseconds>(*quiet).count() << " us";
    }
}

// "PacedJustShortOfTheGap" leaves 3600 us after the first request, under 3646, so it is early;
// "PacedAfterTheGap" leaves about 3647 and is not. After a reply its end counts instead: 23700 -
// 20000 is 3700 us, long enough, while 1100 - 1000 is only 100 us.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestQuiet,
    testing::Values(
        // Paced: the first request lasts its wire time from its first byte.
        QuietCase{"PacedBurstRunsOn", true, std::nullopt, 0us, true},
        QuietCase{"PacedJustShortOfTheGap", true, std::nullopt, 8333us + 3600us, true},
        QuietCase{"PacedAfterTheGap", true, std::nullopt, 8334us + 3646us, false},
        QuietCase{"PacedReplyStillGoing", true, 20000us, 19000us, true},
        QuietCase{"PacedAfterTheReply", true, 20000us, 23700us, false},
        // Unpaced: a burst tells nothing of the master's timing, a reply does.
        QuietCase{"UnpacedBurstAlone", false, std::nullopt, 0us, std::nullopt},
        QuietCase{"UnpacedRightAfterTheReply", false, 1000us, 1100us, true},
        QuietCase{"UnpacedAfterTheReply", false, 1000us, 4700us, false}),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

TEST(RequestQuiet, ANewClientStartsWithNothingBefore) {
    const LineFormat line{9600, 8, Parity::None, 1};
    FrameAssembler assembler(line.frameGap(), line);
    const auto t0 = Clock::now();
    const auto request = hex("01 04 00 50 00 04 F1 D8");
    assembler.quietBefore(assembler.feed(request, t0).at(0));
    assembler.frameSent(t0 + 20ms);
    // Without the reset the next request, at 1ms, would fall inside the first one's wire time and
    // before the reply's end at 20ms, and so count as early. Afterwards neither may be remembered.
    assembler.reset();
    EXPECT_FALSE(assembler.quietBefore(assembler.feed(request, t0 + 1ms).at(0)));
}

}  // namespace
