// vornctl report over a made journal and audit trail; the PDF read back with
// pdftotext, the workbook with openpyxl.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../export/TempDir.h"
#include "../export/WorkbookReader.h"
#include "../report/MadeDevice.h"
#include "../report/PdfText.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

using namespace made_device;

// Runs vornctl report over a made journal and audit trail and reads the PDF or workbook back to
// compare it with the made data. Each test gets new journals, written by SetUp, and an empty
// output folder; `report` builds the command line, with address 12 unless told otherwise. Both
// formats are checked for the same points, changes and link figures, the PDF as lines of text and
// the workbook as rows of typed cells. Further tests cover windows without events or samples,
// failed writes, refused arguments and a report that also asks the live device.
std::string joined(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        out += (i ? "\t" : "") + cells[i];
    }
    return out;
}

// Sorted, because directory_iterator gives the entries in no defined order.
std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class VornctlReport : public testing::Test {
  protected:
    // Runs before each test, so one that fails or stops early leaves nothing in the journals for
    // the next.
    void SetUp() override { make(journals.path().string()); }

    // The operands come first, address before file, and the options follow. `extra` stands at the
    // end and can add a window or a port.
    ProgramRun report(const std::string& file, std::vector<std::string> extra = {},
                      const std::string& address = "12") {
        std::vector<std::string> args{"report", address, file, "--journal",
                                      journals.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(VORNCTL_PATH, args);
    }

    TempDir journals;
    TempDir out;
};

std::string pointLine(int n, const Point& p, const char* verdict) {
    const double error = double{p.reading} - double{p.reference};
    return std::to_string(n) + " " + commaNumber(p.reference) + " " + commaNumber(p.reading) + " " +
           commaNumber(p.spread) + " " + commaNumber(error) + " " + commaNumber(error) + " 0,50 " +
           verdict;
}

TEST_F(VornctlReport, ThePdfHoldsTheDeviceItsPointsCalibrationAndVerdicts) {
    // The Cyrillic name also checks that a path outside ASCII goes through the command line and
    // comes back unchanged in the output.
    const std::string path = out.file("протокол.pdf");
    const ProgramRun run = report(path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Ten minutes at one sample a second, from 10:00:00 to 10:09:59; polls that failed are counted
    // too.
    EXPECT_EQ(run.out, path + ": 600 samples\n");
    const std::string info = pdfInfo(path);
    EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Протокол наладки датчика"), std::string::npos) << info;
    const std::string text = pdfText(path);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(hasLine(text, "Протокол наладки датчика")) << text;
    EXPECT_TRUE(hasLine(text, "Заводской номер 4242")) << text;
    EXPECT_TRUE(hasLine(text, "Адрес 12")) << text;
    EXPECT_TRUE(hasLine(text, "Нижний предел, кПа 0")) << text;
    EXPECT_TRUE(hasLine(text, "Верхний предел, кПа 100")) << text;
    for (size_t i = 0; i < asFound().size(); ++i) {
        const Point& p = asFound()[i];
        // The verdict comes from the made point itself, since one of the points found is out of
        // tolerance. The points left are all expected to pass.
        EXPECT_TRUE(
            hasLine(text, pointLine(static_cast<int>(i + 1), p, p.passed ? "годен" : "не годен")))
            << pointLine(static_cast<int>(i + 1), p, "?") << "\n"
            << text;
    }
    for (size_t i = 0; i < asLeft().size(); ++i) {
        EXPECT_TRUE(hasLine(text, pointLine(static_cast<int>(i + 1), asLeft()[i], "годен")))
            << text;
    }
    // One failed point fails the whole check: the fourth is off by 0.93 against a tolerance of
    // 0.5, though the other four pass.
    EXPECT_TRUE(hasLine(text, "Заключение (как найдено): не годен")) << text;
    EXPECT_TRUE(hasLine(text, "Заключение (как оставлено): годен")) << text;
    // A change of the zero has no addresses to show, so those two columns hold dashes; the change
    // of address below has dashes in the reading columns instead.
    EXPECT_TRUE(hasLine(text,
                        "05.03.2012 10:03:20 Калибровка нуля выполнено — — 0,41 кПа; "
                        "21,5 °C 0,02 кПа; 21,6 °C petrov@stand-3, vornctl"))
        << text;
    EXPECT_TRUE(hasLine(text,
                        "05.03.2012 10:06:40 Изменение адреса выполнено 5 12 — — "
                        "petrov@stand-3, vornctl"))
        << text;
    // The three counts add up to the samples: 572 + 20 + 8 = 600. The share below is 572 / 600 =
    // 95.33 %.
    EXPECT_TRUE(hasLine(text, "Ответы 572")) << text;
    EXPECT_TRUE(hasLine(text, "Нет ответа 20")) << text;
    EXPECT_TRUE(hasLine(text, "Ошибка CRC 8")) << text;
    EXPECT_TRUE(hasLine(text, "Доля секунд со значением, % 95,33")) << text;
    EXPECT_TRUE(hasLine(text, "Давление и температура")) << text;
    EXPECT_TRUE(hasLine(text, "Выполнил")) << text;
    EXPECT_TRUE(hasLine(text, "Принял")) << text;
    // Each page says whose report it is and where it stands.
    EXPECT_TRUE(hasLine(text, "Протокол наладки датчика, заводской номер 4242 Лист 1 из 2"))
        << text;
    EXPECT_TRUE(hasLine(text, "Протокол наладки датчика, заводской номер 4242 Лист 2 из 2"))
        << text;
    EXPECT_EQ(text.find("Событий за этот период нет"), std::string::npos);
    // Only the report is left in the folder: no temporary file.
    EXPECT_EQ(folderNames(out.path()), std::vector<std::string>{"протокол.pdf"});
}

// Two panels as the window's trend: black, a green grid, the trace yellow.
TEST_F(VornctlReport, ThePdfDrawsTheChartInTheTrendsColours) {
    const std::string path = out.file("chart.pdf");
    ASSERT_EQ(report(path).status, 0);
    // Colours are counted on the rendered page, so the limits are set well below the expected
    // numbers. At 100 dpi a field is about 669 x 205 pixels, some 137,000 for one and 274,000 for
    // both; 200,000 therefore needs both fields. The 400 yellow pixels are fewer than the width of
    // one field.
    const PdfColours colours = pdfColours(path, 100);
    // Two fields of about 170 x 52 mm: at 100 dpi some 270,000 pixels, with
    // six grid lines each and a trace across.
    EXPECT_GT(colours.black, 200000u);
    EXPECT_GT(colours.green, 3000u);
    EXPECT_GT(colours.yellow, 400u);
}

TEST_F(VornctlReport, TheWorkbookHasASheetPerSectionWithTheSameData) {
    const std::string path = out.file("r.xlsx");
    const ProgramRun run = report(path);
    ASSERT_EQ(run.status, 0) << run.err;
    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    std::vector<std::string> names;
    for (const ReadSheet& sheet : book.sheets) {
        names.push_back(sheet.name);
    }
    // The checks below take the sheets by index, so a wrong list ends the test here.
    ASSERT_EQ(names, (std::vector<std::string>{"Датчик", "Проверка", "Изменения", "Связь", "График",
                                               "Выдан"}));
    const ReadSheet& device = book.sheets[0];
    ASSERT_GE(device.rows.size(), 4u);
    EXPECT_EQ(joined(device.rows[0]), "S:Параметр\tS:Значение");
    // Without a port nobody asks the device for its model, so the cell says that there is no data.
    EXPECT_EQ(joined(device.rows[1]), "S:Модель\tS:нет данных");
    EXPECT_EQ(joined(device.rows[2]), "S:Заводской номер\tN:4242.0");
    EXPECT_EQ(joined(device.rows[3]), "S:Адрес\tN:12.0");

    // The whole sheet, row by row. "-" is a cell without a value, so a title row is one text and
    // seven empty cells, eight columns like the rest. Errors keep their sign: 24.98 against 25
    // gives -0.02.
    const std::vector<std::string> points{
        "S:№\tS:Эталон, кПа\tS:Показание, кПа\tS:Разброс, кПа\tS:Погрешность, кПа\t"
        "S:Погрешность, %\tS:Допуск, %\tS:Вывод",
        "S:Проверка как найдено, 05.03.2012 10:00:30\t-\t-\t-\t-\t-\t-\t-",
        "N:1.0\tN:0.0\tN:0.41\tN:0.02\tN:0.41\tN:0.41\tN:0.5\tS:годен",
        "N:2.0\tN:25.0\tN:25.37\tN:0.03\tN:0.37\tN:0.37\tN:0.5\tS:годен",
        "N:3.0\tN:50.0\tN:50.44\tN:0.02\tN:0.44\tN:0.44\tN:0.5\tS:годен",
        "N:4.0\tN:75.0\tN:75.93\tN:0.04\tN:0.93\tN:0.93\tN:0.5\tS:не годен",
        "N:5.0\tN:100.0\tN:100.46\tN:0.05\tN:0.46\tN:0.46\tN:0.5\tS:годен",
        "S:Заключение (как найдено): не годен\t-\t-\t-\t-\t-\t-\t-",
        "S:Проверка как оставлено, 05.03.2012 10:04:00\t-\t-\t-\t-\t-\t-\t-",
        "S:№\tS:Эталон, кПа\tS:Показание, кПа\tS:Разброс, кПа\tS:Погрешность, кПа\t"
        "S:Погрешность, %\tS:Допуск, %\tS:Вывод",
        "N:1.0\tN:0.0\tN:0.01\tN:0.01\tN:0.01\tN:0.01\tN:0.5\tS:годен",
        "N:2.0\tN:25.0\tN:24.98\tN:0.02\tN:-0.02\tN:-0.02\tN:0.5\tS:годен",
        "N:3.0\tN:50.0\tN:50.03\tN:0.02\tN:0.03\tN:0.03\tN:0.5\tS:годен",
        "N:4.0\tN:75.0\tN:75.06\tN:0.03\tN:0.06\tN:0.06\tN:0.5\tS:годен",
        "N:5.0\tN:100.0\tN:99.97\tN:0.02\tN:-0.03\tN:-0.03\tN:0.5\tS:годен",
        "S:Заключение (как оставлено): годен\t-\t-\t-\t-\t-\t-\t-",
    };
    const ReadSheet& checks = book.sheets[1];
    // Checked first, because the loop indexes the sheet by the rows expected.
    ASSERT_EQ(checks.rows.size(), points.size());
    for (size_t r = 0; r < points.size(); ++r) {
        EXPECT_EQ(joined(checks.rows[r]), points[r]) << "row " << r;
    }

    const ReadSheet& changes = book.sheets[2];
    ASSERT_EQ(changes.rows.size(), 3u);
    // Here "S:—" is a dash written as text, not an empty cell.
    EXPECT_EQ(joined(changes.rows[1]),
              "S:05.03.2012 10:03:20\tS:Калибровка нуля\tS:выполнено\tS:—\tS:—\t"
              "S:0,41 кПа; 21,5 °C\tS:0,02 кПа; 21,6 °C\tS:petrov@stand-3, vornctl");
    EXPECT_EQ(joined(changes.rows[2]),
              "S:05.03.2012 10:06:40\tS:Изменение адреса\tS:выполнено\tS:5\tS:12\tS:—\tS:—\t"
              "S:petrov@stand-3, vornctl");

    const ReadSheet& link = book.sheets[3];
    ASSERT_EQ(link.rows.size(), 8u);
    EXPECT_EQ(joined(link.rows[1]), "S:Ответы\tN:572.0");
    EXPECT_EQ(joined(link.rows[2]), "S:Нет ответа\tN:20.0");
    EXPECT_EQ(joined(link.rows[3]), "S:Ошибка CRC\tN:8.0");
    EXPECT_EQ(joined(link.rows[7]), "S:Доля секунд со значением, %\tN:95.33");

    // The chart's columns: one a second here, a gap where the poll failed.
    const ReadSheet& chart = book.sheets[4];
    // The header and 600 seconds, so row r holds second r - 1: row 1 is 10:00:00 and row 30 is
    // 10:00:29.
    ASSERT_EQ(chart.rows.size(), 601u);
    EXPECT_EQ(joined(chart.rows[1]),
              "D:2012-03-05 10:00:00|dd.mm.yyyy hh:mm:ss\tN:40.0\tN:40.0\tN:20.0\tN:20.0");
    EXPECT_EQ(joined(chart.rows[30]), "D:2012-03-05 10:00:29|dd.mm.yyyy hh:mm:ss\t-\t-\t-\t-");
}

TEST_F(VornctlReport, WithoutEventsInTheWindowTheReportSaysSo) {
    // The last three minutes hold samples but no event.
    const std::string path = out.file("quiet.pdf");
    // The end minute is included as a whole: 10:07:00 to 10:09:59 makes the 180 samples expected
    // below. The last event, the change of address at 10:06:40, lies 20 s before the window.
    const ProgramRun run = report(path, {"--from", "2012-03-05 10:07", "--to", "2012-03-05 10:09"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": no events, 180 samples\n");
    const std::string text = pdfText(path);
    ASSERT_FALSE(text.empty());
    size_t said = 0;
    // Counts the places where the sentence stands; ++at steps past the start of a match, without
    // which the same one would be found for ever.
    for (size_t at = 0; (at = text.find("Событий за этот период нет", at)) != std::string::npos;
         ++at) {
        ++said;
    }
    EXPECT_EQ(said, 2u) << text;  // no point checks, no changes
    EXPECT_EQ(text.find("Эталон"), std::string::npos) << text;
    EXPECT_EQ(text.find("Калибровка нуля"), std::string::npos) << text;
    // 172 of the 180 polls were answered; the other 8 still count as samples.
    EXPECT_TRUE(hasLine(text, "Ответы 172")) << text;
}

// The journal exists but has nothing in 2013. Status 1 sets this apart from a wrong command line,
// which gives 2.
TEST_F(VornctlReport, NoSampleInTheWindowWritesNothing) {
    const std::string path = out.file("empty.pdf");
    const ProgramRun run = report(path, {"--from", "2013-01-01 00:00", "--to", "2013-01-01 01:00"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vornctl: report: no sample of the device at address 12 in the window, "
              "nothing written\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(folderNames(out.path()).empty());
}

TEST_F(VornctlReport, AFileThatCannotBeWrittenIsToldAndNothingIsLeft) {
    // A plain file where a folder should be: refused also to root.
    const std::string notAFolder = out.file("plain");
    { std::ofstream(notAFolder) << "x"; }
    // Each format is tried, since the same message is expected of both.
    for (const std::string name : {"r.pdf", "r.xlsx"}) {
        const std::string path = notAFolder + "/" + name;
        const ProgramRun run = report(path);
        EXPECT_EQ(run.status, 1) << name;
        // rfind with position 0 can match only at the start, so this is a test of the prefix; the
        // system's reason after it is left open.
        EXPECT_EQ(run.err.rfind("vornctl: report: cannot write " + path + ": ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(folderNames(out.path()), std::vector<std::string>{"plain"});
}

// A disk that fills halfway (a file size limit): the earlier report of that
// name stays as it was, and no part of the new one is left.
TEST_F(VornctlReport, AWriteCutShortLeavesTheEarlierFileAsItWas) {
    // Runs once for each format, with an earlier file put in place first.
    for (const std::string name : {"r.pdf", "r.xlsx"}) {
        const std::string path = out.file(name);
        { std::ofstream(path) << "the earlier report"; }
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        // Lowers the soft limit only, which may be raised again afterwards. The started program
        // inherits it and fails once a file would pass 4000 bytes.
        limit.rlim_cur = 4000;
        // Without this the signal would kill the program at the limit, and there would be no
        // message or status 1 to check.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const ProgramRun run = report(path);
        // The test process is under the limit too, so it is lifted before anything else is
        // written.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out, "");
        // libxlsxwriter may say its own first; ours is the last line.
        ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
        // Starts one character before the final newline, to find the end of the line before. If
        // there is only one line, the result is npos and the text is taken from 0.
        const size_t start = run.err.rfind('\n', run.err.size() - 2);
        const std::string last = run.err.substr(start == std::string::npos ? 0 : start + 1);
        EXPECT_TRUE(last.starts_with("vornctl: report: cannot write " + path + ": ")) << last;
        // EXPECT_TRUE names the file on failure, where EXPECT_EQ would print the bytes of a whole
        // report.
        EXPECT_TRUE(readBytes(path) == "the earlier report") << name << " was overwritten";
        EXPECT_EQ(folderNames(out.path()), std::vector<std::string>{name});
        // Empties the folder for the next format, whose check expects its own name alone.
        std::filesystem::remove(path);
    }
}

// A refused command line. No status is kept, as 2 is expected for each case.
struct BadReport {
    const char* name;
    std::vector<std::string> args;  // "@J" is the journals' folder, "@O" the output's
    const char* error;              // part of the one line on stderr
};

// Shows a failing case by its name in GoogleTest's output.
void PrintTo(const BadReport& c, std::ostream* os) {
    *os << c.name;
}

// Takes over SetUp as well, so the journal for address 12 is there in each case and a refusal
// comes from the argument under test.
class VornctlReportInput : public VornctlReport, public testing::WithParamInterface<BadReport> {};

TEST_P(VornctlReportInput, IsRefusedWithStatusTwoAndNothingWritten) {
    std::vector<std::string> args;
    // Taken by value, because the marks are replaced in the copy while the parameter stays const.
    // The folders get their paths only when the fixture is built, after the table.
    for (std::string arg : GetParam().args) {
        if (arg.rfind("@J", 0) == 0) {
            arg = journals.path().string() + arg.substr(2);
        } else if (arg.rfind("@O", 0) == 0) {
            arg = out.path().string() + arg.substr(2);
        }
        args.push_back(arg);
    }
    const ProgramRun run = runProgram(VORNCTL_PATH, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
    // One newline in all: the reason alone, with no usage text after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(folderNames(out.path()).empty());
}

// Each case spoils one thing in a command that would otherwise work. 248 is just past the highest
// Modbus address, while 7 is a valid address for which there is no journal. Month 13 has the right
// form but is no date. The step belongs to another command and is refused, not ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornctlReportInput,
    testing::Values(
        BadReport{"NoFile", {"report", "12", "--journal", "@J"}, "report takes two operands"},
        BadReport{"NotPdfOrWorkbook",
                  {"report", "12", "@O/r.csv", "--journal", "@J"},
                  "is neither a .pdf nor a .xlsx file"},
        BadReport{"BadAddress", {"report", "248", "@O/r.pdf", "--journal", "@J"}, "address '248'"},
        BadReport{"NoDeviceThere",
                  {"report", "7", "@O/r.pdf", "--journal", "@J"},
                  "no journal in " /* the folder */},
        BadReport{"BadTime",
                  {"report", "12", "@O/r.pdf", "--journal", "@J", "--from", "2012-13-01 00:00"},
                  "--from '2012-13-01 00:00' is not a time"},
        BadReport{"FromAfterTo",
                  {"report", "12", "@O/r.pdf", "--journal", "@J", "--from", "2012-03-05 11:00",
                   "--to", "2012-03-05 10:00"},
                  "report: --from is later than --to"},
        BadReport{"AStep",
                  {"report", "12", "@O/r.pdf", "--journal", "@J", "--step", "5"},
                  "--step and --device are for export only"}),
    [](const auto& info) { return std::string(info.param.name); });

// With --port the device itself tells its model, serial number, limits and
// identification text, and the line is that port.
TEST_F(VornctlReport, APortReadsTheIdentityFromTheDevice) {
    // The serial number is that of the made journal, but the upper limit is 160 where the
    // journal's report shows 100, so a limit taken from the wrong source would be seen.
    SimProcess sim({"addr=12,model=1008,serial=4242,lower=0,upper=160"});
    const std::string path = out.file("live.xlsx");
    const ProgramRun run = report(path, {"--port", sim.port(), "--baud", "9600"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    const ReadSheet& device = book.sheets.at(0);
    // The model has a number here, where the report without a port has no data. No id is given to
    // the simulator, so the identification text is its own for model 1008.
    const std::vector<std::string> expected{
        "S:Параметр\tS:Значение",
        "S:Модель\tN:1008.0",
        "S:Заводской номер\tN:4242.0",
        "S:Адрес\tN:12.0",
        "S:Скорость передачи, бит/с\tN:9600.0",
        "S:Нижний предел, кПа\tN:0.0",
        "S:Верхний предел, кПа\tN:160.0",
        "S:Идентификация\tS:12 (Vorn-1008)",
        "S:Порт\tS:" + sim.port(),
        "S:Параметры линии\tS:9600 бит/с, 8N1",
    };
    // Further rows may follow; only the first ten are compared.
    ASSERT_GE(device.rows.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(joined(device.rows[r]), expected[r]);
    }
    // 0x11 is function 17, the request for identification. At least one has to have reached
    // address 12, which proves that the text was asked for on the line.
    EXPECT_GE(sim.requestCount(12, 0x11), 1);
}

}  // namespace
