// A report's content gathered from a made journal and trail: runs and
// verdicts, changes, the link's counts, the window and the chart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/TempDir.h"
#include "report/MadeDevice.h"
#include "report/ReportContent.h"
#include "report/ReportDocument.h"

namespace {

using namespace made_device;
using Run = PointCheckResult::Run;

// GoogleTest makes a new fixture for each test, so each gets its own folder with the made
// recording.
class ReportContentTest : public testing::Test {
  protected:
    void SetUp() override { make(folder.path().string()); }

    // An empty bound leaves that side of the window open.
    GatheredReport gather(std::optional<int64_t> from = {}, std::optional<int64_t> to = {}) {
        ReportSource source;
        source.folder = folder.path().string();
        source.key = key();
        source.fromUtc = from;
        source.toUtc = to;
        return gatherReport(source);
    }

    TempDir folder;
};

TEST_F(ReportContentTest, TheWholeRecordingHoldsBothRunsTheChangesAndTheLink) {
    const GatheredReport r = gather();
    ASSERT_EQ(r.status, ReportGathering::Gathered);
    const ReportContent& c = r.content;
    EXPECT_EQ(c.fromUtc, t0());
    // The end is the last sample's own second, not the one after it: 600 samples from t0 end at t0
    // + 599.
    EXPECT_EQ(c.toUtc, t0() + kSamples - 1);
    EXPECT_EQ(c.samples, static_cast<uint64_t>(kSamples));

    ASSERT_EQ(c.runs.size(), 2u);
    EXPECT_EQ(c.runs[0].run, Run::AsFound);
    EXPECT_EQ(c.runs[0].points.size(), 5u);
    EXPECT_FALSE(c.runs[0].passed());  // its fourth point is out
    EXPECT_EQ(c.runs[1].run, Run::AsLeft);
    EXPECT_EQ(c.runs[1].points.size(), 5u);
    EXPECT_TRUE(c.runs[1].passed());
    ASSERT_EQ(c.changes.size(), 2u);
    EXPECT_EQ(c.changes[0].kind, DeviceEventKind::ZeroCalibration);
    EXPECT_EQ(c.changes[1].kind, DeviceEventKind::AddressChange);

    EXPECT_EQ(c.device.serial, std::optional<uint16_t>(kSerial));
    // The device moved at second 400, so over the whole recording its last address counts.
    EXPECT_EQ(c.device.address, kAddress);
    EXPECT_EQ(c.device.lower, std::optional<uint16_t>(0));
    // 100 is written as a limit only with the trail's point checks, so the trail is where it has
    // to come from.
    EXPECT_EQ(c.device.upper, std::optional<uint16_t>(100));
    EXPECT_FALSE(c.device.model);

    // 572 + 20 + 8 is 600, so with nothing under other the counts add up to the samples. At one
    // sample a second the seconds with a value equal the answers.
    EXPECT_EQ(c.link.answers, static_cast<uint64_t>(kAnswers));
    EXPECT_EQ(c.link.misses, static_cast<uint64_t>(kMisses));
    EXPECT_EQ(c.link.damaged, static_cast<uint64_t>(kDamaged));
    EXPECT_EQ(c.link.other, 0u);
    EXPECT_EQ(c.link.seconds, static_cast<uint64_t>(kSamples));
    EXPECT_EQ(c.link.secondsWithValue, static_cast<uint64_t>(kAnswers));

    // One column a second here: a failed poll is a gap in the trace.
    ASSERT_EQ(c.chart.size(), static_cast<size_t>(kSamples));
    // Second 29 is the first missed one; 28 before it holds 40 + 2.8 = 42.8.
    EXPECT_TRUE(c.chart[28].hasValue);
    EXPECT_FALSE(c.chart[29].hasValue);
    EXPECT_FLOAT_EQ(c.chart[28].pressureLow, 40.0f + 28 * 0.1f);
}

TEST_F(ReportContentTest, AWindowKeepsOnlyItsSamplesAndEvents) {
    // 100..300 s: the last point as found, the calibration, four as left.
    const GatheredReport r = gather(t0() + 100, t0() + 300);
    ASSERT_EQ(r.status, ReportGathering::Gathered);
    const ReportContent& c = r.content;
    // Both ends belong to the window, hence 201 and not 200. The points as left lie at 240, 260,
    // 280 and 300, and the last is logged at 300.250, so an event counts by its whole second. The
    // point at 320 and the move at 400 fall out.
    EXPECT_EQ(c.samples, 201u);
    EXPECT_EQ(c.fromUtc, t0() + 100);
    EXPECT_EQ(c.toUtc, t0() + 300);
    ASSERT_EQ(c.runs.size(), 2u);
    EXPECT_EQ(c.runs[0].points.size(), 1u);
    EXPECT_EQ(c.runs[1].points.size(), 4u);
    ASSERT_EQ(c.changes.size(), 1u);
    EXPECT_EQ(c.changes[0].kind, DeviceEventKind::ZeroCalibration);
    EXPECT_EQ(c.device.address, kAddressBefore);  // where it was then
}

TEST_F(ReportContentTest, NoSampleInTheWindowOrNoJournalIsNothingToReport) {
    // The first window lies a day later, the second ends one second before the first sample, and
    // make() wrote no journal for sn1; the status is the same for the three.
    EXPECT_EQ(gather(t0() + 86400, t0() + 90000).status, ReportGathering::NoSamples);
    EXPECT_EQ(gather(t0() - 7200, t0() - 1).status, ReportGathering::NoSamples);
    ReportSource other;
    other.folder = folder.path().string();
    other.key = "sn1";
    EXPECT_EQ(gatherReport(other).status, ReportGathering::NoSamples);
}

// Point checks form runs: one kind in sequence; any other event, or a
// point of the other kind, begins the next.
struct RunCase {
    const char* name;
    std::string events;  // F as found, L as left, f/l the same failed, Z a zero calibration
    std::vector<std::string> runs;  // each run's points, such as "FFf"
    std::vector<bool> verdicts;
    size_t changes;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.events;
}

class ReportRuns : public testing::TestWithParam<RunCase> {};

TEST_P(ReportRuns, AreCutWhereTheSequenceBreaks) {
    std::vector<DeviceEvent> events;
    for (const char c : std::string(GetParam().events)) {
        DeviceEvent e;
        if (c == 'Z') {
            e.kind = DeviceEventKind::ZeroCalibration;
        } else {
            e.kind = DeviceEventKind::PointCheck;
            PointCheckResult p;
            p.run = (c == 'F' || c == 'f') ? Run::AsFound : Run::AsLeft;
            p.passed = c == 'F' || c == 'L';
            e.point = p;
        }
        // No times are set on the events, so only their order in the list can cut the runs.
        events.push_back(e);
    }
    std::vector<PointRun> runs;
    std::vector<DeviceEvent> changes;
    sortReportEvents(events, runs, changes);
    std::vector<std::string> got;
    std::vector<bool> verdicts;
    for (const PointRun& run : runs) {
        std::string points;
        for (const DeviceEvent& e : run.points) {
            const bool found = e.point->run == Run::AsFound;
            // Turned back into the letters of the case, so a mismatch shows where a run was cut.
            points += e.point->passed ? (found ? 'F' : 'L') : (found ? 'f' : 'l');
        }
        got.push_back(points);
        verdicts.push_back(run.passed());
    }
    EXPECT_EQ(got, GetParam().runs);
    EXPECT_EQ(verdicts, GetParam().verdicts);
    EXPECT_EQ(changes.size(), GetParam().changes);
}

// A failed point does not cut its run, it only spoils the verdict: FfF stays one run of three. In
// FLFl the kind changes at every point, which makes four runs of one, and ZZ leaves no run, hence
// no verdict, but two changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRuns,
    testing::Values(
        RunCase{"OneRun", "FFFFF", {"FFFFF"}, {true}, 0},
        RunCase{"FoundThenLeft", "FFLL", {"FF", "LL"}, {true, true}, 0},
        RunCase{"ACalibrationBetween", "FFZFF", {"FF", "FF"}, {true, true}, 1},
        RunCase{"OneFailedPointFailsItsRun", "FfFZLL", {"FfF", "LL"}, {false, true}, 1},
        RunCase{"KindsAlternating", "FLFl", {"F", "L", "F", "l"}, {true, true, true, false}, 0},
        RunCase{"NoPoints", "ZZ", {}, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The span is upper less lower, 300 - (-100) = 400, so 1 kPa is 0.25 % of it; a share of the upper
// limit alone would come out as a third of a percent.
TEST(ReportPointError, IsAShareOfTheSpan) {
    PointCheckResult p;
    p.lower = -100;
    p.upper = 300;
    p.reference = 100;
    p.reading = 101;
    p.tolerancePercent = 0.25f;
    EXPECT_DOUBLE_EQ(pointErrorKpa(p), 1.0);
    EXPECT_DOUBLE_EQ(pointErrorPercent(p), 0.25);
    EXPECT_DOUBLE_EQ(pointToleranceKpa(p), 1.0);
    p.upper = p.lower;  // no span: no share of it
    EXPECT_DOUBLE_EQ(pointErrorPercent(p), 0.0);
}

// -0.001 rounds to zero at two places and loses its sign, while -0.02 survives the rounding and
// keeps it.
TEST(ReportNumbers, HaveADecimalCommaAndNoNegativeZero) {
    EXPECT_EQ(reportNumber(101.326, 2), "101,33");
    EXPECT_EQ(reportNumber(-0.001, 2), "0,00");
    EXPECT_EQ(reportNumber(-0.02, 2), "-0,02");
    EXPECT_EQ(reportNumber(21.5, 1), "21,5");
}

}  // namespace
