#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HistoryFixture.h"
#include "TempDir.h"
#include "recording/LocalTime.h"
#include "sheets/TextTable.h"
#include "texts/ExportFileTexts.h"

namespace {

// 29.10.2023, 01:00 UTC: Berlin's clocks go back from 03:00 CEST to 02:00 CET.
constexpr int64_t kFallBack = 1'698'541'200;

class BerlinExport : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setProcessTimeZone("Europe/Berlin");
    }
    void TearDown() override { setProcessTimeZone(saved_ ? saved_->c_str() : nullptr); }

    // A tick a second from..to (UTC, inclusive), the clock as the polling
    // reads it.
    void recordUtc(int64_t from, int64_t to) {
        for (int64_t t = from; t <= to; ++t) {
            history.recordUtc(t, static_cast<float>(t - from), 1.0f);
            history.advanceCounter();
        }
    }
    std::vector<std::string> textRows(const COleDateTime& start, const COleDateTime& end,
                                      int step) {
        const HistorySnapshot snapshot(history);
        ExportSelection s;
        s.first = findFirstSample(snapshot, start).value_or(snapshot.size());
        s.step = step;
        s.start = start;
        s.end = end;
        TempDir dir;
        const std::string path = dir.file("rows.txt");
        EXPECT_EQ(
            WriteTextTable(QString::fromStdString(path), snapshot, s, ExportFileTexts()).status,
            TextTableResult::Status::Written);
        std::vector<std::string> rows;
        std::istringstream in(readBytes(path));
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            rows.push_back(line);
        }
        return rows;
    }

    MeasurementHistory history;
    std::optional<std::string> saved_;
};

std::string row(const char* time, int pressure) {
    return std::string(" | '") + time + "'|   " + std::to_string(pressure) + "  |  1\r";
}

// Four hours of samples across the change: the window 01:00 to 04:00 local
// holds the repeated hour twice, every row in recording order.
TEST_F(BerlinExport, EveryRowAcrossTheEndOfSummerTimeInOrder) {
    const int64_t from = kFallBack - 2 * 3600;  // 01:00 CEST
    recordUtc(from, kFallBack + 2 * 3600);      // 04:00 CET
    const std::vector<std::string> rows =
        textRows(COleDateTime(2023, 10, 29, 1, 0, 0), COleDateTime(2023, 10, 29, 4, 0, 0), 900);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        row("29.10.2023 01:00:00", 0),
                        row("29.10.2023 01:15:00", 900),
                        row("29.10.2023 01:30:00", 1800),
                        row("29.10.2023 01:45:00", 2700),
                        row("29.10.2023 02:00:00", 3600),  // CEST
                        row("29.10.2023 02:15:00", 4500),
                        row("29.10.2023 02:30:00", 5400),
                        row("29.10.2023 02:45:00", 6300),
                        row("29.10.2023 02:00:00", 7200),  // CET, the clock set back
                        row("29.10.2023 02:15:00", 8100),
                        row("29.10.2023 02:30:00", 9000),
                        row("29.10.2023 02:45:00", 9900),
                        row("29.10.2023 03:00:00", 10800),
                        row("29.10.2023 03:15:00", 11700),
                        row("29.10.2023 03:30:00", 12600),
                        row("29.10.2023 03:45:00", 13500),
                        row("29.10.2023 04:00:00", 14400),
                    }));
}

// A window that ends in the repeated hour ends at its first occurrence.
TEST_F(BerlinExport, AWindowEndingInTheRepeatedHourEndsAtItsFirstOccurrence) {
    recordUtc(kFallBack - 2 * 3600, kFallBack + 2 * 3600);
    const std::vector<std::string> rows =
        textRows(COleDateTime(2023, 10, 29, 2, 30, 0), COleDateTime(2023, 10, 29, 2, 45, 0), 300);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        row("29.10.2023 02:30:00", 5400), row("29.10.2023 02:35:00", 5700),
                        row("29.10.2023 02:40:00", 6000), row("29.10.2023 02:45:00", 6300)}));
}

// The system clock set back by half an hour (a time server's correction):
// the samples after the step are exported too, not cut off at the first
// later time.
TEST_F(BerlinExport, AClockSetBackDoesNotEndTheExportEarly) {
    const int64_t tenOClock = 1'700'038'800;               // 15.11.2023 10:00 CET
    recordUtc(tenOClock, tenOClock + 3599);                // 10:00:00 .. 10:59:59
    recordUtc(tenOClock + 1800, tenOClock + 1800 + 3599);  // 10:30:00 .. 11:29:59 again
    const std::vector<std::string> rows =
        textRows(COleDateTime(2023, 11, 15, 10, 0, 0), COleDateTime(2023, 11, 15, 10, 45, 0), 600);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        row("15.11.2023 10:00:00", 0), row("15.11.2023 10:10:00", 600),
                        row("15.11.2023 10:20:00", 1200), row("15.11.2023 10:30:00", 1800),
                        row("15.11.2023 10:40:00", 2400),
                        // the second pass over the same minutes, on the same grid
                        row("15.11.2023 10:30:00", 0), row("15.11.2023 10:40:00", 600)}));
}

}  // namespace
