/*
 * Tests the way from recorded samples to an .xlsx workbook. A driver name goes into a connection
 * string, WorkbookConnection opens with it and carries out SQL statements, and StatementBuilder
 * makes the inserts from samples; WriteSpreadsheet does the whole run. The workbook is written on
 * closing, so the connection has to end before readWorkbook turns the file into cell texts. In
 * those texts S: marks a string, N: a number, D: a date with its format and - an empty cell.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "HistoryFixture.h"
#include "TempDir.h"
#include "WorkbookReader.h"
#include "export/SpreadsheetOutput.h"
#include "export/WorkbookDriver.h"
#include "support/ProcessEntries.h"

using namespace std::string_literals;

namespace {

const std::string kHeaderRow = "S:Время\tS:Давление\tS:Температура";

TEST(FindExcelDriver, TheBuiltInDriverIsListedAsExcel) {
    const std::string name = FindExcelDriver();
    // The name found has to be the one that WorkbookConnection accepts, as another name with Excel
    // in it is refused further down.
    EXPECT_EQ(name, kWorkbookDriverName);
    EXPECT_NE(name.find("Excel"), std::string::npos);
}

struct DriverListCase {
    std::string list;
    std::string found;
};

class DriverList : public ::testing::TestWithParam<DriverListCase> {};

TEST_P(DriverList, TheFirstNameContainingExcelIsTaken) {
    EXPECT_EQ(FindExcelDriver(GetParam().list), GetParam().found);
}

// The s suffix makes std::string literals of full length; a plain literal would end at the first
// \0 and lose the rest of the list. Matching is case-sensitive and takes the first hit, so "Other
// Excel" is passed over.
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

TEST(ConnectionString, CarriesThePathAsFormatted) {
    const std::string path = "/tmp/a folder/Датчик_N1_Mod2_05_03_2012 14_07_33.xlsx";
    const std::string cs = formatConnectionString("Drv (Excel)", path);
    // The path is written twice, quoted for CREATE_DB and bare for DBQ, and both have to be read
    // back unchanged with their blanks.
    EXPECT_EQ(cs, "DRIVER={Drv (Excel)};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"" +
                      path + "\";DBQ=" + path);
    const auto a = parseConnectionString(cs);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->at("DRIVER"), "Drv (Excel)");
    EXPECT_EQ(a->at("DSN"), "''");
    EXPECT_EQ(a->at("FIRSTROWHASNAMES"), "1");
    EXPECT_EQ(a->at("READONLY"), "FALSE");
    EXPECT_EQ(a->at("CREATE_DB"), path);
    EXPECT_EQ(a->at("DBQ"), path);
    // A quote or a ';' inside the quoted path does not end it.
    const auto odd = parseConnectionString("CREATE_DB=\"/x/a\"b;c\";DBQ=/x/a\"b");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->at("CREATE_DB"), "/x/a\"b;c");
    // A brace without its end and a pair without a key give no result at all.
    EXPECT_FALSE(parseConnectionString("DRIVER={unclosed"));
    EXPECT_FALSE(parseConnectionString("=value"));
}

TEST(WorkbookConnection, FirstOpenFailsWithoutTheDriverOrTheFolder) {
    TempDir dir;
    const std::string path = dir.file("book.xlsx");
    WorkbookConnection db;
    EXPECT_FALSE(db.open(formatConnectionString("", path)));
    // Containing Excel is not enough: the name has to be the built-in driver's.
    EXPECT_FALSE(db.open(formatConnectionString("Some Other Excel Driver", path)));
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string missing = dir.file("no such folder/book.xlsx");
    EXPECT_FALSE(db.open(formatConnectionString(kWorkbookDriverName, missing)));
    EXPECT_NE(db.lastError().find("no such folder"), std::string::npos) << db.lastError();
    EXPECT_FALSE(db.isOpen());
    // With no open workbook the statement throws instead of being dropped quietly.
    EXPECT_THROW(db.executeSql(StatementBuilder::kCreateTable), DriverError);
}

TEST(WorkbookConnection, StatementsItCannotCarryOutRaiseTheDriversError) {
    TempDir dir;
    const std::string path = dir.file("book.xlsx");
    WorkbookConnection db;
    ASSERT_TRUE(db.open(formatConnectionString(kWorkbookDriverName, path))) << db.lastError();
    // The table and one good row come first, so that the inserts into Tolmex below fail for their
    // own fault and not for lack of a table.
    db.executeSql(StatementBuilder::kCreateTable);
    db.executeSql(
        "INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
        "('05.03.2012 14:07:33',1,2)");
    // Among them are a column name repeated in another case (a, A), three values for two columns,
    // day 32, hour 24, a number where the date belongs and text where a number belongs.
    const char* refused[] = {
        "SELECT * FROM Tolmex",
        "DELETE FROM Tolmex",
        "CREATE TABLE Tolmex (Время DATETIME)",
        "CREATE TABLE Other (a INTEGER)",
        "CREATE TABLE Other (a DOUBLE, A DOUBLE)",
        "INSERT INTO Other VALUES (1)",
        "INSERT INTO Tolmex (Время,Давление) VALUES ('05.03.2012 14:07:34',1,2)",
        "INSERT INTO Tolmex (Время,Высота,Температура) VALUES ('05.03.2012 14:07:34',1,2)",
        "INSERT INTO Tolmex (Время,Давление,Температура) VALUES ('32.03.2012 14:07:34',1,2)",
        "INSERT INTO Tolmex (Время,Давление,Температура) VALUES ('05.03.2012 24:00:00',1,2)",
        "INSERT INTO Tolmex (Время,Давление,Температура) VALUES (1,1,2)",
        "INSERT INTO Tolmex (Время,Давление,Температура) VALUES ('05.03.2012 14:07:34','x',2)",
        "INSERT INTO Tolmex (Время,Давление,Температура) VALUES ('05.03.2012 14:07:34',1.#INF,2)",
    };
    for (const char* sql : refused) {
        try {
            db.executeSql(sql);
            ADD_FAILURE() << "executed: " << sql;
        } catch (const DriverError& e) {
            // rfind from position 0 finds the prefix at the very start or not at all, which makes
            // this a starts-with test.
            EXPECT_EQ(std::string(e.what()).rfind("Драйвер книг Excel: ", 0), 0u) << e.what();
        }
    }
    db.close();
    // None of the refused statements left a row behind.
    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    // The names row and the one good insert.
    ASSERT_EQ(book.sheets[0].rows.size(), 2u);
    EXPECT_EQ(book.sheets[0].rows[1][1], "N:1.0");
}

struct DescriptorCase {
    const char* name;
    std::vector<std::string> statements;
    bool closeItself;  // close() rather than the destructor
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const DescriptorCase& c) {
    return out << c.name;
}

class ConnectionDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

// An export opens a workbook per file, for as long as the program runs:
// none may keep a descriptor, whatever it holds when it ends.
TEST_P(ConnectionDescriptors, AreAllClosedWithTheConnection) {
    TempDir dir;
    const std::string path = dir.file("book.xlsx");
    // Taken before the first connection; the comparison is made before the book is read back, so
    // the reader's own descriptors play no part.
    const size_t before = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        // Two rows per sheet, the names and one sample, so a few statements are enough to reach a
        // sheet's end. The object ends with the round, and its destructor has to release what
        // close() was not called for.
        WorkbookConnection db(WorkbookOptions{.rowsPerSheet = 2});
        ASSERT_TRUE(db.open(formatConnectionString(kWorkbookDriverName, path))) << db.lastError();
        for (const std::string& sql : GetParam().statements) {
            db.executeSql(sql);
        }
        if (GetParam().closeItself) {
            db.close();
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    EXPECT_GE(book.sheets.size(), 1u);
}

const std::string kRow =
    "INSERT INTO Tolmex (Время,Давление,Температура) VALUES ('05.03.2012 14:07:33',1,2)";

INSTANTIATE_TEST_SUITE_P(
    Workbooks, ConnectionDescriptors,
    ::testing::Values(DescriptorCase{"NoTable", {}, true},
                      DescriptorCase{"NoTableDestroyed", {}, false},
                      DescriptorCase{"HeaderOnly", {StatementBuilder::kCreateTable}, true},
                      // Two rows fill the first sheet: the second starts empty.
                      DescriptorCase{"FullSheet", {StatementBuilder::kCreateTable, kRow}, true},
                      DescriptorCase{"Rows", {StatementBuilder::kCreateTable, kRow, kRow}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkbookConnection, AWorkbookThatCannotBeWrittenFailsOnClose) {
    // Held by pointer so that the folder can be removed before the connection ends.
    auto dir = std::make_unique<TempDir>();
    const std::string path = dir->file("book.xlsx");
    WorkbookConnection db;
    ASSERT_TRUE(db.open(formatConnectionString(kWorkbookDriverName, path)));
    db.executeSql(StatementBuilder::kCreateTable);
    dir.reset();  // the folder goes away before the workbook is written
    EXPECT_THROW(db.close(), DriverError);
    // Even a failed close leaves the connection closed.
    EXPECT_FALSE(db.isOpen());
}

TEST(StatementBuilder, BuildsTheInsertCharacterForCharacter) {
    StatementBuilder b;
    const COleDateTime t(2012, 3, 5, 14, 7, 33);
    EXPECT_EQ(b.insert(t, 101.33f, 23.4f),
              "INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
              "('05.03.2012 14:07:33',101.33,23.4)");
    EXPECT_EQ(b.insert(t, 0.25f, -12.5f),
              "INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
              "('05.03.2012 14:07:33',0.25,-12.5)");
    // A sample without a reading keeps its time and gets NULL twice, so the gap stays visible as a
    // row.
    EXPECT_EQ(b.insert(t.addSeconds(1), NO_VALUE, NO_VALUE),
              "INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
              "('05.03.2012 14:07:34',NULL,NULL)");
    // A pressure that is NaN counts as a gap as well and takes the valid temperature 1.0 with it.
    EXPECT_EQ(b.insert(t, std::numeric_limits<float>::quiet_NaN(), 1.0f),
              "INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
              "('05.03.2012 14:07:33',NULL,NULL)");
    // Only the pressure decides a gap; a temperature without a number is empty.
    EXPECT_EQ(b.insert(t, 1e6f, std::numeric_limits<float>::quiet_NaN()),
              "INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
              "('05.03.2012 14:07:33',1e+006,NULL)");
    // Infinity is not a gap: the pressure alone becomes NULL and the temperature is kept.
    // Exponents have three digits here, as in e+038.
    EXPECT_EQ(b.insert(t, -std::numeric_limits<float>::infinity(), 3.4e38f),
              "INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
              "('05.03.2012 14:07:33',NULL,3.4e+038)");
}

class SpreadsheetOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        const COleDateTime t0(2012, 3, 5, 14, 7, 33);
        // One second apart: ordinary values, a gap, a negative temperature, a pressure that needs
        // an exponent in the SQL and a temperature near the limit of a float.
        const std::pair<float, float> values[] = {{101.33f, 23.4f},
                                                  {NO_VALUE, NO_VALUE},
                                                  {0.25f, -12.5f},
                                                  {1e6f, 20.0f},
                                                  {20.0f, 3.4e38f}};
        for (int k = 0; k < 5; ++k) {
            history.record(t0.addSeconds(k), values[k].first, values[k].second);
            history.advanceCounter();
        }
    }
    std::string path() const { return dir.file("Датчик_N1234_Mod7_05_03_2012 14_07_33.xlsx"); }

    MeasurementHistory history;
    TempDir dir;
};

TEST_F(SpreadsheetOutput, TheWorkbookReadsBackWithDatesNumbersAndEmptyCells) {
    const HistorySnapshot snapshot(history);
    ExportSelection all;
    // The end lies hours after the last sample; with the start left at its default the selection
    // covers the five.
    all.end = COleDateTime(2012, 3, 5, 23, 0, 0);
    ASSERT_TRUE(WriteSpreadsheet(path(), FindExcelDriver(), snapshot, all));

    const ReadWorkbook book = readWorkbook(path());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Tolmex");
    const std::string fmt = "|dd.mm.yyyy hh:mm:ss";
    // 1e6 travels as 1e+006 in the INSERT and has to come back as the number 1000000, and the gap
    // row keeps its time with two empty cells.
    const std::vector<std::vector<std::string>> expected = {
        {"S:Время", "S:Давление", "S:Температура"},
        {"D:2012-03-05 14:07:33" + fmt, "N:101.33", "N:23.4"},
        {"D:2012-03-05 14:07:34" + fmt, "-", "-"},
        {"D:2012-03-05 14:07:35" + fmt, "N:0.25", "N:-12.5"},
        {"D:2012-03-05 14:07:36" + fmt, "N:1000000.0", "N:20.0"},
        {"D:2012-03-05 14:07:37" + fmt, "N:20.0", "N:3.4e+38"},
    };
    EXPECT_EQ(book.sheets[0].rows, expected);
}

TEST_F(SpreadsheetOutput, AnEmptySelectionLeavesTheHeaderRowOnly) {
    const HistorySnapshot snapshot(history);
    ExportSelection none;
    // With an invalid end no sample is selected; the table is still created, so the file has its
    // names row.
    none.end = COleDateTime::invalidValue();
    ASSERT_TRUE(WriteSpreadsheet(path(), FindExcelDriver(), snapshot, none));
    const ReadWorkbook book = readWorkbook(path());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Tolmex");
    ASSERT_EQ(book.sheets[0].rows.size(), 1u);
}

TEST_F(SpreadsheetOutput, AFullSheetContinuesOnTheNext) {
    MeasurementHistory many;
    // Eight samples, with the pressure equal to the sample's index.
    recordEverySecond(many, COleDateTime(2012, 3, 5, 10, 0, 0), COleDateTime(2012, 3, 5, 10, 0, 7),
                      [](int k) { return std::pair<float, float>(static_cast<float>(k), 1.0f); });
    const HistorySnapshot snapshot(many);
    ExportSelection all;
    all.end = COleDateTime(2012, 3, 5, 11, 0, 0);
    WorkbookOptions small;
    small.rowsPerSheet = 4;  // the names row and three samples
    ASSERT_TRUE(WriteSpreadsheet(path(), FindExcelDriver(), snapshot, all, small));

    const ReadWorkbook book = readWorkbook(path());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 3u);
    const char* names[] = {"Tolmex", "Tolmex (2)", "Tolmex (3)"};
    // Four rows hold the names and three samples, so eight samples split into 3 + 3 + 2, and the
    // names row on every sheet makes 4, 4 and 3.
    const size_t rows[] = {4, 4, 3};
    // Counts on across the sheets, so a sample lost or repeated at a break would show as a wrong
    // value.
    int sample = 0;
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(book.sheets[s].name, names[s]);
        ASSERT_EQ(book.sheets[s].rows.size(), rows[s]);
        EXPECT_EQ(book.sheets[s].rows[0][0] + "\t" + book.sheets[s].rows[0][1] + "\t" +
                      book.sheets[s].rows[0][2],
                  kHeaderRow);
        for (size_t r = 1; r < rows[s]; ++r, ++sample) {
            EXPECT_EQ(book.sheets[s].rows[r][1], "N:" + std::to_string(sample) + ".0");
        }
    }
    EXPECT_EQ(sample, 8);
}

TEST_F(SpreadsheetOutput, ReturnsFalseAndWritesNothingWhenTheFirstOpenFails) {
    const HistorySnapshot snapshot(history);
    ExportSelection all;
    all.end = COleDateTime(2012, 3, 5, 23, 0, 0);
    // An empty driver name, as FindExcelDriver returns when nothing matches, fails before a file
    // is made.
    EXPECT_FALSE(WriteSpreadsheet(path(), "", snapshot, all));
    EXPECT_FALSE(WriteSpreadsheet(dir.file("missing/x.xlsx"), FindExcelDriver(), snapshot, all));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

}  // namespace
