/*
 * Follows samples on their way into a workbook: FindExcelDriver picks a driver name, SampleCells
 * turns one sample into a time, a pressure and a temperature cell, WorkbookFile spreads rows over
 * sheets, and WriteSpreadsheet does the whole export for an ExportSelection. Written files are
 * read back with readWorkbook, whose cells are texts with a prefix for their kind, such as
 * "N:101.33". Mind the opposite results: WriteSpreadsheet returns true on success, while
 * startError(), appendRow() and close() return an error that tests as false when all went well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HistoryFixture.h"
#include "TempDir.h"
#include "WorkbookReader.h"
#include "sheets/SpreadsheetOutput.h"
#include "sheets/WorkbookDriver.h"
#include "sheets/WorkbookFile.h"
#include "support/ProcessEntries.h"
#include "texts/ExportFileTexts.h"

using namespace std::string_literals;

namespace {

// The names row as the tests join it, with tabs between the cells; "S:" marks a text cell.
const std::string kHeaderRow = "S:Время\tS:Давление\tS:Температура";

TEST(FindExcelDriver, TheBuiltInDriverIsListedAsExcel) {
    const std::string name = FindExcelDriver();
    EXPECT_EQ(name, kWorkbookDriverName);
    EXPECT_NE(name.find("Excel"), std::string::npos);
}

// A list holds names that each end with a null character, and an empty name closes it. It is a
// std::string because its length must cover the nulls inside.
struct DriverListCase {
    std::string list;
    std::string found;
};

class DriverList : public ::testing::TestWithParam<DriverListCase> {};

TEST_P(DriverList, TheFirstNameContainingExcelIsTaken) {
    EXPECT_EQ(FindExcelDriver(GetParam().list), GetParam().found);
}

// The s suffix keeps the embedded nulls; a plain literal would be cut at the first one, leaving
// only "SQL Server". In the first list two names contain "Excel" and the earlier one wins. The
// match is case-sensitive, so "excel lower case" is passed over.
INSTANTIATE_TEST_SUITE_P(
    Lists, DriverList,
    ::testing::Values(DriverListCase{"SQL Server\0Microsoft Excel Driver (*.xls)\0Other Excel\0\0"s,
                                     "Microsoft Excel Driver (*.xls)"},
                      DriverListCase{"A\0B\0C (Excel)\0\0"s, "C (Excel)"},
                      DriverListCase{"A\0excel lower case\0B\0\0"s, ""},
                      // The walk ends at the empty name, so what follows it is not looked at.
                      DriverListCase{"A\0\0Excel after the end\0\0"s, ""}, DriverListCase{""s, ""},
                      DriverListCase{"\0"s, ""},
                      // A list without its closing empty name still ends with the buffer.
                      DriverListCase{"A\0My Excel"s, "My Excel"}));

struct NumberCase {
    float value;
    double cell;  // what the reader finds
};

// Lets GoogleTest show the value of a failing case instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const NumberCase& c) {
    return out << c.value;
}

class SampleNumbers : public ::testing::TestWithParam<NumberCase> {};

// The cell holds the number that "%g" prints, read back: the same six
// significant digits the text file shows, not the float's own digits.
TEST_P(SampleNumbers, AreRoundedToSixSignificantDigits) {
    std::vector<WorkbookCell> cells;
    // The same value goes in as pressure and as temperature, so one case checks both number cells;
    // cell 0 is the time.
    SampleCells(COleDateTime(2012, 3, 5, 14, 7, 33), GetParam().value, GetParam().value, cells);
    ASSERT_EQ(cells.size(), 3u);
    for (int c : {1, 2}) {
        ASSERT_EQ(cells[c].kind, WorkbookCell::Kind::Number) << c;
        EXPECT_EQ(cells[c].number, GetParam().cell) << c;
        // -0.0 equals 0.0 in the comparison above, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(cells[c].number), std::signbit(GetParam().cell)) << c;
    }
}

// 123.456789 keeps six digits as 123.457, and 9999995 has seven, so it rounds up to 1e7. The cases
// also reach the smallest float above zero, 1e-45f, whose six digits are 1.4013e-45.
INSTANTIATE_TEST_SUITE_P(Values, SampleNumbers,
                         ::testing::Values(NumberCase{101.33f, 101.33}, NumberCase{0.1f, 0.1},
                                           NumberCase{123.456789f, 123.457},
                                           NumberCase{-12.5f, -12.5},
                                           NumberCase{-123456.7f, -123457}, NumberCase{1e6f, 1e6},
                                           NumberCase{9999995.0f, 1e7},
                                           NumberCase{16777216.0f, 1.67772e7},
                                           NumberCase{1e-5f, 1e-5}, NumberCase{1e-45f, 1.4013e-45},
                                           NumberCase{-0.0f, -0.0}, NumberCase{3.1e37f, 3.1e37},
                                           NumberCase{-3.4e38f, -3.4e38}));

// A gap is a NaN or a pressure that is too large, and it empties both cells even if the
// temperature is a good number. The limit lies between 3.1e37, which is still a number in the
// cases above, and 3.3e37, which is a gap here. Minus infinity is not a gap: it empties its own
// cell and the temperature stays. NO_VALUE as a temperature is written as a number, because that
// cell is only left empty for a value that is not finite.
TEST(SampleCells, AGapOrANumberThatIsNotFiniteLeavesItsCellsEmpty) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using K = WorkbookCell::Kind;
    // p and t are the kinds expected for the pressure cell and the temperature cell.
    struct Case {
        float pressure, temperature;
        K p, t;
    };
    // Only the pressure decides a gap; a temperature without a number is empty.
    const Case cases[] = {
        {NO_VALUE, 1.0f, K::Empty, K::Empty},  {nan, 1.0f, K::Empty, K::Empty},
        {inf, 1.0f, K::Empty, K::Empty},       {3.3e37f, 1.0f, K::Empty, K::Empty},
        {1.0f, nan, K::Number, K::Empty},      {-inf, 2.0f, K::Empty, K::Number},
        {1.0f, NO_VALUE, K::Number, K::Number}};
    std::vector<WorkbookCell> cells;
    for (const Case& c : cases) {
        // The cells are reused from row to row: nothing of the last row stays.
        SampleCells(COleDateTime(2012, 3, 5, 14, 7, 33), 5.0f, 5.0f, cells);
        SampleCells(COleDateTime(2012, 3, 5, 14, 7, 33), c.pressure, c.temperature, cells);
        // The time is written for a gap too, so the row stays in its place in the sheet.
        EXPECT_EQ(cells[0].kind, K::DateTime);
        EXPECT_EQ(cells[1].kind, c.p) << c.pressure << " " << c.temperature;
        EXPECT_EQ(cells[2].kind, c.t) << c.pressure << " " << c.temperature;
    }
}

TEST(SampleCells, TheTimeCellCarriesTheLocalDateAndTime) {
    std::vector<WorkbookCell> cells;
    // The last second of a year, the midnight that follows it, and a leap day.
    const COleDateTime times[] = {COleDateTime(2012, 12, 31, 23, 59, 59),
                                  COleDateTime(2013, 1, 1, 0, 0, 0),
                                  COleDateTime(2020, 2, 29, 12, 34, 56)};
    for (const COleDateTime& t : times) {
        SampleCells(t, 1.0f, 2.0f, cells);
        const WorkbookCell& c = cells[0];
        EXPECT_EQ(c.kind, WorkbookCell::Kind::DateTime);
        EXPECT_EQ((std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}),
                  (std::vector<int>{t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                                    t.GetMinute(), t.GetSecond()}))
            << t.Format("%d.%m.%Y %H:%M:%S");
    }
}

// rows counts the samples appended after the names row. end tells how the workbook is finished: by
// close(), by its destructor alone, or by discard().
struct DescriptorCase {
    const char* name;
    int rows;
    enum class End { Close, Destroy, Discard } end;
};

std::ostream& operator<<(std::ostream& out, const DescriptorCase& c) {
    return out << c.name;
}

class WorkbookDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

// An export opens a workbook per file, for as long as the program runs:
// none may keep a descriptor, however it ends.
TEST_P(WorkbookDescriptors, AreAllClosedWithTheFile) {
    TempDir dir;
    const std::string path = dir.file("book.xlsx");
    // Counted before the first workbook is opened and compared after the loop, when the destructor
    // of each round's file has run.
    const size_t before = OpenDescriptors();
    std::vector<WorkbookCell> cells;
    SampleCells(COleDateTime(2012, 3, 5, 14, 7, 33), 1.0f, 2.0f, cells);
    // Three rounds make a descriptor kept by each file add up. They share one path, and the sheet
    // count checked at the end is that of a single round, so a new workbook replaces the one
    // before it.
    for (int round = 0; round < 3; ++round) {
        // Two rows a sheet: the names and one sample.
        WorkbookFile file(
            path, "Tolmex",
            {{"Время", WorkbookColumnType::DateTime}, {"Давление", WorkbookColumnType::Number}}, 2);
        ASSERT_TRUE(file.valid());
        ASSERT_FALSE(file.startError());
        for (int r = 0; r < GetParam().rows; ++r) {
            ASSERT_FALSE(file.appendRow(cells));
        }
        // The destructor runs at the end of the round in all three cases, so it must also cope
        // with a file already closed or discarded. For Destroy it is what finishes the workbook,
        // which is then read back below.
        switch (GetParam().end) {
            case DescriptorCase::End::Close:
                EXPECT_FALSE(file.close());
                break;
            case DescriptorCase::End::Discard:
                file.discard();
                break;
            case DescriptorCase::End::Destroy:
                break;
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
    if (GetParam().end == DescriptorCase::End::Discard) {
        // The destructor ran after discard(), so this also shows that it does not write the
        // dropped workbook after all.
        EXPECT_FALSE(std::filesystem::exists(path));
        return;
    }
    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    // With two rows a sheet, one of them the names, each sheet holds one sample: 3 samples need 3
    // sheets. With 1 sample the sheet is full but there is still only one, so a new sheet is
    // started by the next row and not by the filling of the last.
    EXPECT_EQ(book.sheets.size(), static_cast<size_t>(GetParam().rows < 2 ? 1 : GetParam().rows));
}

// The last argument takes the test names from the name field, so these must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Workbooks, WorkbookDescriptors,
    ::testing::Values(DescriptorCase{"HeaderOnly", 0, DescriptorCase::End::Close},
                      DescriptorCase{"HeaderOnlyDestroyed", 0, DescriptorCase::End::Destroy},
                      DescriptorCase{"FullSheet", 1, DescriptorCase::End::Close},
                      DescriptorCase{"Rows", 3, DescriptorCase::End::Destroy},
                      DescriptorCase{"Discarded", 3, DescriptorCase::End::Discard}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkbookFile, AWorkbookThatCannotBeWrittenFailsOnClose) {
    // Held by pointer so that the folder can be removed while the workbook is still open.
    auto dir = std::make_unique<TempDir>();
    WorkbookFile file(dir->file("book.xlsx"), "Tolmex", {{"a", WorkbookColumnType::Number}},
                      1'048'576);
    ASSERT_TRUE(file.valid());
    dir.reset();  // the folder goes away before the workbook is written
    // The file was valid until now, so the loss of the folder is first reported by close(), which
    // also leaves the file no longer valid.
    EXPECT_EQ(file.close().kind, WorkbookError::Kind::Write);
    EXPECT_FALSE(file.valid());
}

class SpreadsheetOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last rows fall on the next day.
        const COleDateTime t0(2012, 3, 5, 23, 59, 55);
        // One sample a second from 23:59:55, so the sixth falls on 00:00:00 of the next day. The
        // second is a gap, the sixth has a negative zero, and the seventh has a pressure that is
        // not finite beside a temperature that rounds up.
        const std::pair<float, float> values[] = {
            {101.33f, 23.4f},
            {NO_VALUE, NO_VALUE},
            {0.25f, -12.5f},
            {1e6f, 20.0f},
            {20.0f, 3.4e38f},
            {123.456789f, -0.0f},
            {-std::numeric_limits<float>::infinity(), 9999995.0f}};
        for (int k = 0; k < 7; ++k) {
            history.record(t0.addSeconds(k), values[k].first, values[k].second);
            history.advanceCounter();
        }
    }
    // Cyrillic letters and a space in the name take the writer and the reader through a path that
    // is not plain ASCII.
    std::string path() const { return dir.file("Датчик_N1234_Mod7_05_03_2012 14_07_33.xlsx"); }

    MeasurementHistory history;
    TempDir dir;
};

TEST_F(SpreadsheetOutput, TheWorkbookReadsBackWithDatesNumbersAndEmptyCells) {
    const HistorySnapshot snapshot(history);
    ExportSelection all;
    // Only the end is set. The default first and step select every sample from the oldest on, as
    // the seven sample rows below show.
    all.end = COleDateTime(2012, 3, 6, 1, 0, 0);
    ASSERT_TRUE(WriteSpreadsheet(path(), FindExcelDriver(), snapshot, all, ExportFileTexts()));

    const ReadWorkbook book = readWorkbook(path());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Tolmex");
    // The reader adds the cell's number format after the date, so the comparison covers how the
    // date is displayed as well as its value.
    const std::string fmt = "|dd.mm.yyyy hh:mm:ss";
    // "D:" marks a date, "N:" a number and "-" an empty cell. The gap empties both value cells,
    // while minus infinity in the last row empties only the pressure. 9999995 reads back as
    // 10000000.0 because the cell holds the six-digit value.
    const std::vector<std::vector<std::string>> expected = {
        {"S:Время", "S:Давление", "S:Температура"},
        {"D:2012-03-05 23:59:55" + fmt, "N:101.33", "N:23.4"},
        {"D:2012-03-05 23:59:56" + fmt, "-", "-"},
        {"D:2012-03-05 23:59:57" + fmt, "N:0.25", "N:-12.5"},
        {"D:2012-03-05 23:59:58" + fmt, "N:1000000.0", "N:20.0"},
        {"D:2012-03-05 23:59:59" + fmt, "N:20.0", "N:3.4e+38"},
        {"D:2012-03-06 00:00:00" + fmt, "N:123.457", "N:0.0"},
        {"D:2012-03-06 00:00:01" + fmt, "-", "N:10000000.0"},
    };
    EXPECT_EQ(book.sheets[0].rows, expected);
}

TEST_F(SpreadsheetOutput, AnEmptySelectionLeavesTheHeaderRowOnly) {
    const HistorySnapshot snapshot(history);
    ExportSelection none;
    // An invalid end selects no sample. That is not an error: the call returns true and leaves a
    // workbook with one sheet and its names row.
    none.end = COleDateTime::invalidValue();
    ASSERT_TRUE(WriteSpreadsheet(path(), FindExcelDriver(), snapshot, none, ExportFileTexts()));
    const ReadWorkbook book = readWorkbook(path());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Tolmex");
    ASSERT_EQ(book.sheets[0].rows.size(), 1u);
}

TEST_F(SpreadsheetOutput, AFullSheetContinuesOnTheNext) {
    MeasurementHistory many;
    // Both ends are recorded, which makes eight samples, and each one's pressure is its own number
    // from 0 to 7.
    recordEverySecond(many, COleDateTime(2012, 3, 5, 10, 0, 0), COleDateTime(2012, 3, 5, 10, 0, 7),
                      [](int k) { return std::pair<float, float>(static_cast<float>(k), 1.0f); });
    const HistorySnapshot snapshot(many);
    ExportSelection all;
    all.end = COleDateTime(2012, 3, 5, 11, 0, 0);
    WorkbookOptions small;
    small.rowsPerSheet = 4;  // the names row and three samples
    ASSERT_TRUE(
        WriteSpreadsheet(path(), FindExcelDriver(), snapshot, all, ExportFileTexts(), small));

    const ReadWorkbook book = readWorkbook(path());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 3u);
    const char* names[] = {"Tolmex", "Tolmex (2)", "Tolmex (3)"};
    // Eight samples at three a sheet split into 3, 3 and 2, and each sheet adds its own names row:
    // 4, 4 and 3.
    const size_t rows[] = {4, 4, 3};
    int sample = 0;
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(book.sheets[s].name, names[s]);
        ASSERT_EQ(book.sheets[s].rows.size(), rows[s]);
        EXPECT_EQ(book.sheets[s].rows[0][0] + "\t" + book.sheets[s].rows[0][1] + "\t" +
                      book.sheets[s].rows[0][2],
                  kHeaderRow);
        // sample runs on from sheet to sheet while r starts again at 1, below the names. A sample
        // lost, repeated or out of order at a sheet break would therefore show as a wrong
        // pressure.
        for (size_t r = 1; r < rows[s]; ++r, ++sample) {
            EXPECT_EQ(book.sheets[s].rows[r][1], "N:" + std::to_string(sample) + ".0");
        }
    }
    // Confirms that the three sheets together held all eight samples.
    EXPECT_EQ(sample, 8);
}

TEST_F(SpreadsheetOutput, ReturnsFalseAndWritesNothingWhenTheFirstOpenFails) {
    const HistorySnapshot snapshot(history);
    ExportSelection all;
    all.end = COleDateTime(2012, 3, 6, 1, 0, 0);
    EXPECT_FALSE(WriteSpreadsheet(path(), "", snapshot, all, ExportFileTexts()));
    // The folder "missing" was not created, so the workbook cannot be opened there and the call
    // returns false.
    EXPECT_FALSE(WriteSpreadsheet(dir.file("missing/x.xlsx"), FindExcelDriver(), snapshot, all,
                                  ExportFileTexts()));
    // path() is the file named in the first call; the failed attempt must not leave even an empty
    // workbook behind.
    EXPECT_FALSE(std::filesystem::exists(path()));
}

}  // namespace
