/*
 * Tests how a time window becomes exported rows. windowBoundary sets an hour and minute on a day,
 * findFirstSample turns the start into a position in a HistorySnapshot, and an ExportSelection
 * carries that position, the step and the end time to selectedTimes or forEachSelected. The
 * select() helper runs this whole chain over two hours of samples. The ring tests then check that
 * positions in a snapshot stay in time order after the history has wrapped, and that samples
 * recorded after the snapshot was taken do not reach the rows.
 */
#include <gtest/gtest.h>

#include "HistoryFixture.h"

namespace {

// Samples every second from 09:00:00 to 11:00:00 on 05.03.2012.
class ExportWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both ends are recorded, so two hours give 7201 samples at positions 0 to 7200.
        recordEverySecond(history, dateTime(2012, 3, 5, 9, 0, 0), dateTime(2012, 3, 5, 11, 0, 0),
                          [](int) { return std::pair<float, float>(1.0f, 2.0f); });
    }
    std::vector<std::string> select(int startHour, int startMinute, int endHour, int endMinute,
                                    int step) {
        const COleDateTime day(2012, 3, 5, 17, 45, 12);  // its time of day plays no part
        const HistorySnapshot snapshot(history);
        const auto first = findFirstSample(snapshot, windowBoundary(day, startHour, startMinute));
        // A function that returns a value cannot use ASSERT_TRUE, so a miss is noted as a failure
        // and the walk goes on from position 0.
        EXPECT_TRUE(first.has_value());
        ExportSelection s;
        s.first = first.value_or(0);
        s.step = step;
        s.end = windowBoundary(day, endHour, endMinute);
        return selectedTimes(snapshot, s);
    }
    MeasurementHistory history;
};

TEST_F(ExportWindow, IntervalSixtyGivesSixRowsWithTheEndIncluded) {
    EXPECT_EQ(select(10, 0, 10, 5, 60),
              (std::vector<std::string>{"10:00:00", "10:01:00", "10:02:00", "10:03:00", "10:04:00",
                                        "10:05:00"}));
}

TEST_F(ExportWindow, IntervalSevenGivesFortyThreeRowsEndingAt100454) {
    const auto rows = select(10, 0, 10, 5, 7);
    // The window is 300 s long and 300 / 7 is 42 remainder 6, so the offsets 0, 7, ... 294 give 43
    // rows. The last is 294 s, or 4 min 54 s, after the start; 301 s would pass the end.
    ASSERT_EQ(rows.size(), 43u);
    EXPECT_EQ(rows[0], "10:00:00");
    EXPECT_EQ(rows[1], "10:00:07");
    EXPECT_EQ(rows[2], "10:00:14");
    EXPECT_EQ(rows.back(), "10:04:54");
}

TEST_F(ExportWindow, AnInvalidStartBeginsWithTheFirstSample) {
    // Hour 24 makes the start invalid, which findFirstSample answers with position 0. The end
    // equals that sample's time and is included, so exactly one row comes out.
    const auto rows = select(24, 0, 9, 0, 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"09:00:00"}));
    EXPECT_EQ(select(9, 60, 9, 0, 1).size(), 1u);
}

TEST_F(ExportWindow, AnInvalidEndSelectsNothing) {
    // The start is valid in these three calls, so the empty result comes from the end alone:
    // minute 60, hour 25 and hour -1.
    EXPECT_TRUE(select(10, 0, 10, 60, 1).empty());
    EXPECT_TRUE(select(10, 0, 25, 0, 1).empty());
    EXPECT_TRUE(select(10, 0, -1, 0, 1).empty());
}

TEST_F(ExportWindow, AStartLaterThanTheEndSelectsNothing) {
    // A first sample is found at 10:30:00, but it already lies past the end, so the walk stops
    // before its first row.
    EXPECT_TRUE(select(10, 30, 10, 0, 1).empty());
}

TEST_F(ExportWindow, AStartAfterTheLastSampleFindsNoFirstSample) {
    const HistorySnapshot snapshot(history);
    EXPECT_FALSE(findFirstSample(snapshot, dateTime(2012, 3, 5, 11, 0, 1)).has_value());
    EXPECT_EQ(findFirstSample(snapshot, dateTime(2012, 3, 5, 11, 0, 0)), 7200u);
    EXPECT_EQ(findFirstSample(snapshot, COleDateTime::invalidValue()), 0u);
}

TEST(ExportBoundary, AnInvalidDateMakesAnInvalidBoundary) {
    EXPECT_EQ(windowBoundary(COleDateTime::invalidValue(), 10, 0).GetStatus(),
              COleDateTime::invalid);
    // The hour and minute replace 08:09 and the seconds become 0, while the date, here a leap day,
    // is kept.
    EXPECT_EQ(windowBoundary(dateTime(2012, 2, 29, 8, 9, 10), 23, 59),
              dateTime(2012, 2, 29, 23, 59, 0));
}

TEST(ExportWalk, ALargeStepStopsAtTheEndOfTheSamples) {
    MeasurementHistory history;
    recordEverySecond(history, dateTime(2012, 3, 5, 9, 0, 0), dateTime(2012, 3, 5, 9, 0, 9),
                      [](int) { return std::pair<float, float>(1.0f, 2.0f); });
    const HistorySnapshot snapshot(history);
    ExportSelection s;
    s.first = 3;
    // Adding this step to position 3 does not fit a signed 32-bit int, so the walk has to stop
    // without wrapping round to an earlier sample. The end lies on the next day, which leaves the
    // sample count as the only limit.
    s.step = 2147483647;
    s.end = dateTime(2012, 3, 6, 0, 0, 0);
    EXPECT_EQ(selectedTimes(snapshot, s), (std::vector<std::string>{"09:00:03"}));
}

// A ring that has wrapped: index order is no longer time order.
class WrappedHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        // Start one hour before the ring fills, so the newest hour lies at the
        // lowest indexes.
        history.setSampleCounter(0);
        const COleDateTime from(2012, 3, 1, 0, 0, 0);
        // This records HISTORY_CAPACITY + 3600 samples, so the last 3600 overwrite the first 3600
        // and the oldest one left is 3600 s after the start.
        recordEverySecond(history, from, from.addSeconds(HISTORY_CAPACITY + 3600 - 1), [](int k) {
            return std::pair<float, float>(static_cast<float>(k), 0.0f);
        });
        ASSERT_EQ(history.size(), HISTORY_CAPACITY);
        first = from.addSeconds(3600);                        // the oldest sample kept
        last = from.addSeconds(HISTORY_CAPACITY + 3600 - 1);  // the newest
    }
    MeasurementHistory history;
    COleDateTime first, last;
};

TEST_F(WrappedHistory, IsReadOldestFirst) {
    const HistorySnapshot snapshot(history);
    EXPECT_EQ(history.time(snapshot.index(0)), first);
    EXPECT_EQ(history.time(snapshot.index(HISTORY_CAPACITY - 1)), last);

    // A window across the write position selects every sample in it, in
    // time order.
    const COleDateTime start = last.addSeconds(-4000);
    const auto i0 = findFirstSample(snapshot, start);
    ASSERT_TRUE(i0);
    ExportSelection s;
    s.first = *i0;
    s.step = 1000;
    s.end = last;
    std::vector<std::string> got;
    COleDateTime previous;
    forEachSelected(snapshot, s, [&](const COleDateTime& t, float, float) {
        if (!got.empty()) {
            EXPECT_EQ(previous.secondsTo(t), 1000);
        }
        previous = t;
        got.push_back(t.Format("%d.%m %H:%M:%S"));
    });
    // Offsets 0, 1000, 2000, 3000 and 4000 s give five rows, the last exactly at the end. The
    // window is longer than the 3600 s written after the wrap, so it starts among the older
    // samples and crosses the write position.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got.front(), start.Format("%d.%m %H:%M:%S"));
}

TEST_F(WrappedHistory, SamplesOverwrittenAfterTheCountAreStillExported) {
    const HistorySnapshot snapshot(history);
    ExportSelection s;
    s.first = 0;
    s.step = 2;
    // The end lies beyond the five late samples, so the time limit would let them in; only the
    // snapshot keeps them out.
    s.end = last.addSeconds(100);
    // Five more ticks while a dialog is open, or while rows are written,
    // replace the five oldest samples in the history but not in the snapshot.
    recordEverySecond(history, last.addSeconds(1), last.addSeconds(5),
                      [](int) { return std::pair<float, float>(-1.0f, 0.0f); });
    EXPECT_EQ(history.time(history.oldestIndex()), first.addSeconds(5));
    COleDateTime firstRow;
    COleDateTime lastRow;
    size_t rows = 0;
    forEachSelected(snapshot, s, [&](const COleDateTime& t, float p, float) {
        // The fixture's pressures start at 0 and rise, so -1 can only come from a late sample.
        EXPECT_NE(p, -1.0f);
        if (rows++ == 0) {
            firstRow = t;
        }
        lastRow = t;
    });
    EXPECT_EQ(firstRow, first);
    // Step 2 from position 0 takes half the samples, rounded up: 10 samples would give positions
    // 0, 2, 4, 6, 8, and 9 samples the same five.
    EXPECT_EQ(rows, (HISTORY_CAPACITY + 1) / 2);
    EXPECT_LE(lastRow, last);
}

TEST(HistorySnapshot, GrowingHistoryLosesNothingUntilTheRingFills) {
    MeasurementHistory history;
    const COleDateTime t0(2012, 3, 5, 9, 0, 0);
    recordEverySecond(history, t0, t0.addSeconds(9),
                      [](int) { return std::pair<float, float>(1.0f, 2.0f); });
    const HistorySnapshot snapshot(history);
    recordEverySecond(history, t0.addSeconds(10), t0.addSeconds(20),
                      [](int) { return std::pair<float, float>(1.0f, 2.0f); });
    // The snapshot keeps the count from when it was made, while the history grows by 11 to 21.
    EXPECT_EQ(snapshot.size(), 10u);
    EXPECT_EQ(history.size(), 21u);
}

}  // namespace
