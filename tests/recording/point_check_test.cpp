// Point checks: what is refused before anything is measured, the error and
// the verdict, a poll that fails mid-point, and points measured against
// vorn-sim with the calibrator's pressure set, into a real trail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

#include "link/SerialPort.h"
#include "recording/DeviceEvents.h"
#include "recording/DeviceJournals.h"
#include "recording/PointCheck.h"
#include "support/DeviceReads.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

namespace fs = std::filesystem;

// The defaults make a request that is accepted for a reference in 0..1600, so a test changes only
// what it is about. With them the tolerance is 0.5 % of 1600, that is 8 kPa. No run is set here.
PointCheckRequest request(float reference, float tolerance = 0.5f, int seconds = 5, float lower = 0,
                          float upper = 1600) {
    PointCheckRequest r;
    r.reference = reference;
    r.lower = lower;
    r.upper = upper;
    r.tolerancePercent = tolerance;
    r.seconds = seconds;
    return r;
}

struct RefusalCase {
    const char* name;
    PointCheckRequest request;
    std::optional<PointRefusal> refusal;
};

// GoogleTest finds this overload by the argument's namespace and prints the name in place of the
// object's bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class PointRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PointRefusals, AreToldBeforeAnythingIsMeasured) {
    EXPECT_EQ(refusalOf(GetParam().request), GetParam().refusal);
}

// NaN compares false with every number, so a plain test for below or above a limit would let it
// through.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Both limits belong to the range, as 0 and 1600 show. LimitsUpsideDown has a reference of 5 that
// is also under its lower limit of 10, so the missing span has to be told ahead of the reference.
// EqualLimits puts 5 in 5..5, which leaves the span as the one thing to refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointRefusals,
    ::testing::Values(
        RefusalCase{"Lower", request(0), std::nullopt},
        RefusalCase{"Upper", request(1600), std::nullopt},
        RefusalCase{"BelowLower", request(-0.01f), PointRefusal::ReferenceOutside},
        RefusalCase{"AboveUpper", request(1600.5f), PointRefusal::ReferenceOutside},
        RefusalCase{"NotANumber", request(kNan), PointRefusal::ReferenceOutside},
        RefusalCase{"RaisedLower", request(50, 0.5f, 5, 100, 250), PointRefusal::ReferenceOutside},
        RefusalCase{"ToleranceZero", request(800, 0), PointRefusal::ToleranceNotAbove},
        RefusalCase{"ToleranceNegative", request(800, -0.5f), PointRefusal::ToleranceNotAbove},
        RefusalCase{"ToleranceNan", request(800, kNan), PointRefusal::ToleranceNotAbove},
        RefusalCase{"SmallTolerance", request(800, 0.001f), std::nullopt},
        RefusalCase{"NoSeconds", request(800, 0.5f, 0), PointRefusal::SecondsOutside},
        RefusalCase{"OneSecond", request(800, 0.5f, 1), std::nullopt},
        RefusalCase{"LongestSeconds", request(800, 0.5f, kPointSecondsMax), std::nullopt},
        RefusalCase{"TooManySeconds", request(800, 0.5f, kPointSecondsMax + 1),
                    PointRefusal::SecondsOutside},
        RefusalCase{"EqualLimits", request(5, 0.5f, 5, 5, 5), PointRefusal::NoSpan},
        RefusalCase{"LimitsUpsideDown", request(5, 0.5f, 5, 10, 0), PointRefusal::NoSpan}),
    [](const auto& info) { return std::string(info.param.name); });

// The error is reading minus reference, so it keeps its sign: 397 against 400 is -3 kPa, and -3 of
// a span of 400 is -0.75 %. A share of the upper limit 500 would give -0.6 % instead.
TEST(PointCheck, ErrorIsInKpaAndInPercentOfTheSpan) {
    const PointCheckRequest r = request(400, 0.5f, 5, 100, 500);  // span 400
    const PointError e = pointErrorOf(r, 402);
    EXPECT_DOUBLE_EQ(e.kPa, 2);
    EXPECT_DOUBLE_EQ(e.percentOfSpan, 0.5);
    EXPECT_DOUBLE_EQ(pointErrorOf(r, 397).percentOfSpan, -0.75);
    // The tolerance itself passes, either way; beyond it fails.
    EXPECT_TRUE(pointPasses(r, 402));
    EXPECT_TRUE(pointPasses(r, 398));
    // 2.01 kPa of 400 is 0.5025 %, just over the 0.5 % allowed.
    EXPECT_FALSE(pointPasses(r, 402.01));
    EXPECT_FALSE(pointPasses(r, 397.99));
}

// The mean is 3200 / 4 = 800, and the spread is the highest less the lowest, 803 - 797 = 6.
TEST(PointCheck, AveragesItsPollsAndJudgesTheMean) {
    PointMeasurement m(request(800));
    for (float p : {797.0f, 803.0f, 801.0f, 799.0f}) {
        m.poll(LineOutcome::Answered, p, 21.0f);
    }
    EXPECT_FALSE(m.failed());
    EXPECT_EQ(m.outcome(), EventOutcome::Ok);
    const PointCheckResult r = m.result();
    EXPECT_FLOAT_EQ(r.reading, 800);
    EXPECT_FLOAT_EQ(r.spread, 6);
    EXPECT_EQ(r.count, 4);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.lower, 0);
    EXPECT_EQ(r.upper, 1600);
    EXPECT_FLOAT_EQ(r.tolerancePercent, 0.5f);
}

// A gap ends the point at once: what came after it is not averaged in.
TEST(PointCheck, AFailedPollFailsThePointWithItsWord) {
    // Four line outcomes share the word for no answer, a foreign reply among them; damage, refusal
    // and a lost port keep their own.
    const std::pair<LineOutcome, const char*> cases[] = {
        {LineOutcome::NoAnswer, EventOutcome::NoAnswer},
        {LineOutcome::BackedOff, EventOutcome::NoAnswer},
        {LineOutcome::ForeignReply, EventOutcome::NoAnswer},
        {LineOutcome::GatewayNoAnswer, EventOutcome::NoAnswer},
        {LineOutcome::DamagedReply, EventOutcome::Damaged},
        {LineOutcome::Exception, EventOutcome::Refused},
        {LineOutcome::PortLost, EventOutcome::PortLost},
    };
    for (const auto& [line, word] : cases) {
        PointMeasurement m(request(800));
        m.poll(LineOutcome::Answered, 800, 21);
        m.poll(line);
        m.poll(LineOutcome::Answered, 800, 21);
        EXPECT_TRUE(m.failed()) << word;
        EXPECT_EQ(m.outcome(), word);
        const PointCheckResult r = m.result();
        EXPECT_EQ(r.count, 1) << word;
        EXPECT_FALSE(r.passed) << word;
        // One poll did answer 800, but a failed point gives no mean: the reading stays 0 and only
        // the count tells of that poll.
        EXPECT_EQ(r.reading, 0) << word;
    }
    // A point without a single poll has no failure to name, yet it counts as no answer and does
    // not pass.
    PointMeasurement none(request(800));
    EXPECT_EQ(none.outcome(), EventOutcome::NoAnswer);
    EXPECT_FALSE(none.result().passed);
}

using Folder = ScratchFolder;

// Five points as found, each with the calibrator's pressure set on the
// device, all within tolerance; then one whose device reads beyond it.
TEST(PointCheckOnSim, FivePointsAsFoundPassAndAnOffsetOneFails) {
    SimProcess sim({"addr=7,model=1008,serial=4321,lower=0,upper=1600"});
    SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    DeviceContext device = contextFor(port, 7);
    Folder folder;
    const std::string key = journalKey(4321, 7);
    for (const float reference : {0.0f, 400.0f, 800.0f, 1200.0f, 1600.0f}) {
        sim.setPressure(7, reference);
        int ticks = 0;
        PolledPoint point = measurePoint(device, request(reference, 0.5f, 2),
                                         [&](const PointMeasurement&, int) { ++ticks; });
        ASSERT_FALSE(point.interrupted);
        EXPECT_EQ(ticks, 2);
        const PointCheckResult r = point.measurement.result();
        EXPECT_EQ(point.measurement.outcome(), EventOutcome::Ok) << reference;
        EXPECT_EQ(r.count, 2);
        // The test allows a reading 0.01 % of the span, 0.16 kPa, and 1e-3 on top for rounding.
        // Two readings can stray in opposite directions, so the spread gets twice that share, 0.32
        // kPa.
        EXPECT_NEAR(r.reading, reference, 0.0001 * 1600 + 1e-3);
        EXPECT_LE(r.spread, 2 * 0.0001 * 1600 + 1e-3);
        EXPECT_TRUE(r.passed) << reference;
        ASSERT_TRUE(appendDeviceEvent(folder.path(), key,
                                      pointCheckEvent(point.measurement, "vornctl", 7, 4321)));
    }
    // 0.5 % of 1600 is 8 kPa: 9 off fails.
    sim.setPressure(7, 809);
    PolledPoint off = measurePoint(device, request(800, 0.5f, 1));
    // The outcome tells whether the polls were answered, not the verdict: 9 of 1600 is 0.5625 %,
    // so the point is measured to its end and still fails.
    EXPECT_EQ(off.measurement.outcome(), EventOutcome::Ok);
    EXPECT_FALSE(off.measurement.result().passed);
    ASSERT_TRUE(appendDeviceEvent(folder.path(), key,
                                  pointCheckEvent(off.measurement, "vornctl", 7, 4321)));

    const auto trail = readDeviceEvents(folder.path(), key);
    ASSERT_TRUE(trail);
    ASSERT_EQ(trail->events.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const DeviceEvent& e = trail->events[i];
        EXPECT_EQ(e.kind, DeviceEventKind::PointCheck);
        EXPECT_EQ(e.program, "vornctl");
        EXPECT_EQ(e.address, 7);
        EXPECT_EQ(e.serial, 4321);
        EXPECT_EQ(e.outcome, "ok");
        ASSERT_TRUE(e.point);
        // request() sets no run, so the points go in as found.
        EXPECT_EQ(e.point->run, PointCheckResult::Run::AsFound);
        EXPECT_EQ(e.point->passed, i < 5) << i;
    }
    EXPECT_FLOAT_EQ(trail->events[2].point->reference, 800);
}

// The device falls silent after two polls of a five-second point: the
// point ends at its next poll, failed, with two polls counted.
TEST(PointCheckOnSim, ADeviceSilencedMidPointFailsItWithNoAnswer) {
    SimProcess sim({"addr=3,lower=0,upper=1000"});
    SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    DeviceContext device = contextFor(port, 3);
    sim.setPressure(3, 250);
    int polls = 0;
    PolledPoint point =
        measurePoint(device, request(250, 0.5f, 5, 0, 1000), [&](const PointMeasurement&, int) {
            // The fault is set inside the callback of the second poll, so the third is the first
            // to go unanswered. The callback runs for that one too, which makes polls 3, and the
            // remaining two seconds are not polled.
            if (++polls == 2) {
                sim.setFault(3, "silent");
            }
        });
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(point.measurement.failed());
    EXPECT_EQ(point.measurement.outcome(), EventOutcome::NoAnswer);
    // A failed point is still an event with its point data, and the two answered polls stay in its
    // count. No serial is passed here, so the event has to do without one.
    const DeviceEvent e = pointCheckEvent(point.measurement, "vornctl", 3, std::nullopt);
    EXPECT_FALSE(e.succeeded);
    EXPECT_EQ(e.outcome, "no_answer");
    ASSERT_TRUE(e.point);
    EXPECT_EQ(e.point->count, 2);
    EXPECT_FALSE(e.point->passed);
}

}  // namespace
