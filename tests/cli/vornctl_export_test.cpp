// vornctl export as a program, over journals written by the journal layer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "../export/TempDir.h"
#include "../export/WorkbookReader.h"
#include "recording/DeviceJournals.h"
#include "recording/LocalTime.h"
#include "sheets/Cp1251.h"
#include "support/RunProgram.h"

namespace {

// Runs vornctl export as a separate process over a folder of recorded samples and checks its
// status, its two output streams and the workbook or text file it writes. The journals are written
// once per suite and shared through a static pointer, while each test has an output folder of its
// own. Tests of the export itself go through exportTo with one fixed window; refused command lines
// come from a table whose folder marks are replaced when the test runs. Expected cells carry a
// type letter, and a date cell ends with its number format, the constant below.
const std::string kDateFormat = "|dd.mm.yyyy hh:mm:ss";
const std::string kHeaderRow = "S:Время\tS:Давление\tS:Температура";

// Makes one string of a row, so a failed comparison shows the whole row. Tabs stand between cells
// only, and a row without cells gives an empty string.
std::string joined(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        out += (i ? "\t" : "") + cells[i];
    }
    return out;
}

// Three devices recorded from 10:00:00 to 10:04:59 on 05.03.2012, local time:
// serial 12345 at address 17; one that never told its serial number, at
// address 3; serial 777, moved from address 5 to 9 at 10:02:00.
class VornctlExport : public testing::Test {
  protected:
    // GoogleTest calls this once for each suite built on the fixture, the parameterised one below
    // included, so that suite gets a folder written anew.
    static void SetUpTestSuite() {
        journals_ = new TempDir;
        DeviceJournalsOptions options;
        options.folder = journals_->path().string();
        DeviceJournals store(options);
        // Samples are stamped in UTC while the command line takes local time; converting here
        // keeps the expected rows independent of the machine's time zone.
        const int64_t t0 = utcFromLocal(COleDateTime(2012, 3, 5, 10, 0, 0));
        // k counts seconds from 10:00:00, so the exported rows fall at k = 60, 120 and 180.
        // Address 17 then has 100 + 60 * 0.5 = 130, 160 and 190; address 3 has 15, 30 and 45;
        // serial 777 has 1060, 1120 and 1180.
        for (int k = 0; k < 300; ++k) {
            store.append(journalKey(12345, 17), t0 + k, 100 + k * 0.5f, 20.0f, 12345, 17);
            store.append(journalKey(std::nullopt, 3), t0 + k, k * 0.25f, 21.5f, 0, 3);
            // The address changes at k = 120, so the first exported row is recorded under 5 and
            // the other two under 9. The serial number stays, and the tests expect one sheet for
            // both parts.
            store.append(journalKey(777, k < 120 ? 5 : 9), t0 + k, 1000.0f + k, -3.25f, 777,
                         k < 120 ? 5 : 9);
        }
        // The program reads the folder from another process, so the samples have to be in the
        // files before the first test starts it.
        store.waitWritten();
    }
    static void TearDownTestSuite() {
        delete journals_;
        journals_ = nullptr;
    }

    // vornctl export of 10:01..10:03 every 60 s with `extra` and `file`.
    ProgramRun exportTo(const std::string& file, std::vector<std::string> extra = {}) {
        // Both ends of the window are exported: at 60 s a step, 10:01 to 10:03 gives three rows,
        // not two.
        std::vector<std::string> args{"export", "--from",           "2012-03-05 10:01",
                                      "--to",   "2012-03-05 10:03", "--step",
                                      "60",     "--journal",        journals_->path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        return runProgram(VORNCTL_PATH, args);
    }

    static TempDir* journals_;
    // GoogleTest builds a new fixture object for each test, so no test sees files another one
    // wrote.
    TempDir out;
};

TempDir* VornctlExport::journals_ = nullptr;

// The order is numeric: 3, 9, 17. Sorting the addresses as text would put 17 first, and so would
// the order of recording in the set-up, so either mistake shows here.
TEST_F(VornctlExport, WritesASheetPerDeviceInTheOrderOfTheAddresses) {
    const std::string path = out.file("all.xlsx");
    const ProgramRun run = exportTo(path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": 3 devices\n");
    EXPECT_EQ(run.err, "");
    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 3u);
    const std::vector<std::string> names{"Адрес 3", "Адрес 9 N777", "Адрес 17 N12345"};
    const std::vector<std::vector<std::string>> values{
        {"N:15.0\tN:21.5", "N:30.0\tN:21.5", "N:45.0\tN:21.5"},
        {"N:1060.0\tN:-3.25", "N:1120.0\tN:-3.25", "N:1180.0\tN:-3.25"},
        {"N:130.0\tN:20.0", "N:160.0\tN:20.0", "N:190.0\tN:20.0"}};
    for (size_t s = 0; s < 3; ++s) {
        const ReadSheet& sheet = book.sheets[s];
        EXPECT_EQ(sheet.name, names[s]);
        // The header and three samples. A wrong count ends the test here, before the loop below
        // indexes rows 1 to 3.
        ASSERT_EQ(sheet.rows.size(), 4u) << sheet.name;
        EXPECT_EQ(joined(sheet.rows[0]), kHeaderRow);
        for (int m = 1; m <= 3; ++m) {
            EXPECT_EQ(joined(sheet.rows[m]), "D:2012-03-05 10:0" + std::to_string(m) + ":00" +
                                                 kDateFormat + "\t" + values[s][m - 1]);
        }
    }
}

TEST_F(VornctlExport, DeviceTakesTheJournalWhoseLastAddressItIs) {
    const std::string path = out.file("one.xlsx");
    const ProgramRun run = exportTo(path, {"--device", "9"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": 1 device\n");
    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Адрес 9 N777");
    // Its samples from before the move are part of it.
    ASSERT_EQ(book.sheets[0].rows.size(), 4u);
    // Cell 1 is the pressure at 10:01:00, k = 60: 1000 + 60 = 1060, recorded while the device was
    // still at address 5.
    EXPECT_EQ(book.sheets[0].rows[1].at(1), "N:1060.0");
}

TEST_F(VornctlExport, ATextFileGetsTheDeviceColumn) {
    const std::string path = out.file("all.txt");
    const ProgramRun run = exportTo(path, {"--device", "17"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string expected =
        "Датчик             Дата      Время      Давление   Температура  \r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:01:00'|   130  |  20\r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:02:00'|   160  |  20\r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:03:00'|   190  |  20\r\n";
    // The comparison is of bytes, so the column padding, the CRLF line ends and the Windows-1251
    // encoding all have to match.
    EXPECT_EQ(readBytes(path), toCp1251(expected).value());
}

// The workbook cannot grow beyond a few bytes, so writing it out fails: the
// driver's text as the window shows it, with the path.
TEST_F(VornctlExport, AWorkbookThatCannotBeWrittenOutGetsTheDriversText) {
    const std::string path = out.file("all.xlsx");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Only the soft limit is lowered, so the old value can be put back without privileges. The
    // started program inherits the limit, and its writes past 1000 bytes fail.
    limit.rlim_cur = 1000;
    // By default SIGXFSZ ends a process that writes past the limit. An ignored signal stays
    // ignored in the started program, which then gets a failed write that it can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const ProgramRun run = exportTo(path);
    // Put back before the checks, because the limit holds for the test process as well and would
    // spoil the files of later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // The library writes its own lines first; ours is the last.
    ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
    // The search starts before the final newline. For "a\nb\n", of size 4, it starts at index 2,
    // finds the newline at 1 and leaves "b\n". With a single line nothing is found and the whole
    // text is taken.
    const size_t start = run.err.rfind('\n', run.err.size() - 2);
    const std::string last = run.err.substr(start == std::string::npos ? 0 : start + 1);
    EXPECT_TRUE(
        last.starts_with("vornctl: export: Драйвер книг Excel: не удалось записать книгу: "))
        << last;
    EXPECT_TRUE(last.ends_with(" (" + path + ")\n")) << last;
}

// One refused command line. The name becomes the end of the test's name, so it has to be unique in
// the table and free of spaces and punctuation.
struct ExportError {
    const char* name;
    std::vector<std::string> args;  // the whole command line
    int status;
    const char* message;  // a part of the one line on stderr
};

// GoogleTest finds this by argument-dependent lookup and shows a failing case by its name instead
// of by the bytes of the struct.
void PrintTo(const ExportError& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter to a fixture that is already a testing::Test;
// TestWithParam would bring in a second Test base.
class VornctlExportError : public VornctlExport, public testing::WithParamInterface<ExportError> {};

// "@J" stands for the journals' folder, "@O" for the test's empty folder.
TEST_P(VornctlExportError, GetsOneLineAndItsStatus) {
    // The table is built before the folders exist, so its marks become paths only here:
    // "@O/a.xlsx" turns into the output folder followed by "/a.xlsx".
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        if (a.starts_with("@J")) {
            a = journals_->path().string() + a.substr(2);
        } else if (a.starts_with("@O")) {
            a = out.path().string() + a.substr(2);
        }
    }
    const ProgramRun run = runProgram(VORNCTL_PATH, args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("vornctl: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // Nothing is left behind in the output folder.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

// The same window as in exportTo, for cases where the times are valid and something else is
// refused.
const std::vector<std::string> kWindow{"--from",           "2012-03-05 10:01", "--to",
                                       "2012-03-05 10:03", "--step",           "60"};

// Puts "export" and the window first, then `before`, then `after`. With `after` empty, a file at
// the end of `before` stays the last argument.
std::vector<std::string> exportArgs(std::vector<std::string> before,
                                    std::vector<std::string> after = {}) {
    std::vector<std::string> args{"export"};
    args.insert(args.end(), kWindow.begin(), kWindow.end());
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), after.begin(), after.end());
    return args;
}

// Status 2 goes with a wrong command line, or with journals or a device that are not found; status
// 1 with a file that cannot be written or a window without samples. Address 5 is refused because
// serial 777 left it for 9, and 248 is one past the highest Modbus address, 247. The empty ranges
// lie just outside the recording: one starts at 10:05, a second after the last sample, the others
// end at 09:59.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornctlExportError,
    testing::Values(
        ExportError{"NoJournals", exportArgs({"--journal", "@O", "@O/a.xlsx"}), 2,
                    "export: no journal in "},
        ExportError{"NoSuchFolder", exportArgs({"--journal", "@O/none", "@O/a.xlsx"}), 2,
                    "export: no journal in "},
        ExportError{"UnknownDevice", exportArgs({"--journal", "@J", "--device", "5", "@O/a.xlsx"}),
                    2, "of a device last at address 5"},
        ExportError{"DeviceOutOfRange",
                    exportArgs({"--journal", "@J", "--device", "248", "@O/a.xlsx"}), 2,
                    "address '248'"},
        ExportError{"WorkbookNotWritable",
                    exportArgs({"--journal", "@J", "@O/no/such/folder/a.xlsx"}), 1,
                    "export: cannot write "},
        ExportError{"TextNotWritable", exportArgs({"--journal", "@J", "@O/no/such/folder/a.txt"}),
                    1, "export: cannot write "},
        // The journals hold 10:00 to 10:04:59 only.
        ExportError{"EmptyRangeWorkbook",
                    {"export", "--from", "2012-03-05 10:05", "--to", "2012-03-05 12:00", "--step",
                     "1", "--journal", "@J", "@O/a.xlsx"},
                    1,
                    "export: no sample from 2012-03-05 10:05 to 2012-03-05 12:00, nothing written"},
        ExportError{"EmptyRangeText",
                    {"export", "--from", "2012-03-04 10:00", "--to", "2012-03-05 09:59", "--step",
                     "1", "--journal", "@J", "@O/a.txt"},
                    1,
                    "export: no sample from 2012-03-04 10:00 to 2012-03-05 09:59"},
        ExportError{"EmptyRangeOfOneDevice",
                    {"export", "--from", "2012-03-05 09:00", "--to", "2012-03-05 09:59", "--step",
                     "1", "--journal", "@J", "--device", "17", "@O/a.xlsx"},
                    1,
                    "export: no sample from 2012-03-05 09:00 to 2012-03-05 09:59"},
        ExportError{"NotADay",
                    {"export", "--from", "2012-02-30 10:00", "--to", "2012-03-05 10:03", "--step",
                     "1", "@O/a.xlsx"},
                    2,
                    "--from '2012-02-30 10:00' is not a time \"YYYY-MM-DD HH:MM\""},
        ExportError{"NoMinutes",
                    {"export", "--from", "2012-03-05 10:00", "--to", "2012-03-05 10", "--step", "1",
                     "@O/a.xlsx"},
                    2,
                    "--to '2012-03-05 10' is not a time"},
        ExportError{"HourPast23",
                    {"export", "--from", "2012-03-05 24:00", "--to", "2012-03-06 10:00", "--step",
                     "1", "@O/a.xlsx"},
                    2,
                    "--from '2012-03-05 24:00'"},
        ExportError{"NegativeHour",
                    {"export", "--from", "2099-01-01 -1:00", "--to", "2099-01-02 10:00", "--step",
                     "1", "--journal", "@J", "@O/a.xlsx"},
                    2,
                    "--from '2099-01-01 -1:00' is not a time"},
        ExportError{"NegativeMinute",
                    {"export", "--from", "2012-03-05 10:00", "--to", "2012-03-05 10:-1", "--step",
                     "1", "--journal", "@J", "@O/a.xlsx"},
                    2,
                    "--to '2012-03-05 10:-1' is not a time"},
        ExportError{"SignedDay",
                    {"export", "--from", "2012-03-+5 10:00", "--to", "2012-03-05 10:01", "--step",
                     "1", "--journal", "@J", "@O/a.xlsx"},
                    2,
                    "--from '2012-03-+5 10:00' is not a time"},
        ExportError{"FromAfterTo",
                    {"export", "--from", "2012-03-05 11:00", "--to", "2012-03-05 10:00", "--step",
                     "1", "@O/a.xlsx"},
                    2,
                    "--from is later than --to"},
        ExportError{"StepZero",
                    {"export", "--from", "2012-03-05 10:00", "--to", "2012-03-05 11:00", "--step",
                     "0", "@O/a.xlsx"},
                    2,
                    "--step '0'"},
        ExportError{
            "NoStep",
            {"export", "--from", "2012-03-05 10:00", "--to", "2012-03-05 11:00", "@O/a.xlsx"},
            2,
            "export needs --from, --to and --step"},
        ExportError{"NotAWorkbookOrText", exportArgs({"--journal", "@J", "@O/a.csv"}), 2,
                    "is neither a .xlsx nor a .txt file"},
        ExportError{"NoFile", exportArgs({"--journal", "@J"}), 2,
                    "export takes one operand, the file to write"},
        ExportError{"WithAPort",
                    exportArgs({"--journal", "@J", "--port", "/dev/null", "@O/a.xlsx"}), 2,
                    "export reads the journals and takes no --port"},
        ExportError{"WindowOutsideExport",
                    {"read", "1", "--port", "/dev/null", "--from", "2012-03-05 10:00"},
                    2,
                    "are for export and report only"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
