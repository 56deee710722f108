/*
 * Tests sheet naming and the two writers that put several devices' recordings into one workbook or
 * one text table. The fixture builds devices whose load callbacks fill a history during the
 * export, so a test can set up failed loads and cancels and see the order of loading. Results are
 * read back from a temporary folder, as cells for the workbook and as bytes for the text. Progress
 * and cancelling go through a WriteControl the test owns and passes by pointer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HistoryFixture.h"
#include "TempDir.h"
#include "WorkbookReader.h"
#include "sheets/Cp1251.h"
#include "sheets/SpreadsheetOutput.h"
#include "sheets/TextTable.h"
#include "sheets/WorkbookFile.h"
#include "texts/ExportFileTexts.h"

namespace {

const std::string kHeaderRow = "S:Время\tS:Давление\tS:Температура";
const std::string kDateFormat = "|dd.mm.yyyy hh:mm:ss";

// Joins a row with tabs so that it compares as one string. Each cell text begins with its kind: S:
// for text, D: for a date followed by its format, N: for a number; a lone - is a missing value.
std::string joined(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        out += (i ? "\t" : "") + cells[i];
    }
    return out;
}

struct SheetNameCase {
    std::string base;
    uint32_t number;
    std::string name;
};

std::ostream& operator<<(std::ostream& out, const SheetNameCase& c) {
    return out << c.base << " #" << c.number;
}

class SheetNames : public ::testing::TestWithParam<SheetNameCase> {};

// Number 1 adds nothing to the name, a higher one adds a suffix that counts towards the 31
// characters: " (12)" takes 5 and leaves 26 for the base. Characters such as [ and : become
// underscores.
TEST_P(SheetNames, KeepExcelsRules) {
    EXPECT_EQ(WorkbookSheetName(GetParam().base, GetParam().number), GetParam().name);
}

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetNames,
    ::testing::Values(SheetNameCase{"Адрес 17 N12345", 1, "Адрес 17 N12345"},
                      SheetNameCase{"Адрес 17 N12345", 2, "Адрес 17 N12345 (2)"},
                      SheetNameCase{"a[b]c:d*e?f/g\\h", 1, "a_b_c_d_e_f_g_h"},
                      // 31 characters, counted as characters, not as UTF-8 bytes.
                      SheetNameCase{times("Ж", 40), 1, times("Ж", 31)},
                      SheetNameCase{times("Ж", 31), 1, times("Ж", 31)},
                      SheetNameCase{times("Ж", 40), 12, times("Ж", 26) + " (12)"}));

// Devices whose recordings are made on demand by their load callbacks, which
// note the order and the thread they were called on.
class AllDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both ends belong to the window, so it holds five samples. The recordings start two
        // seconds earlier and end one second later, and the writers must cut both sides.
        window.start = COleDateTime(2012, 3, 5, 10, 0, 0);
        window.end = COleDateTime(2012, 3, 5, 10, 0, 4);
    }
    // The callback copies address, base and loads but reaches loadOrder through this, so a device
    // must not outlive the fixture. k counts seconds from 09:59:58: k = 2 is 10:00:00 with base +
    // 0.5, and k = 4 is the gap.
    DeviceToExport device(uint8_t address, std::optional<uint16_t> serial, float base,
                          bool loads = true) {
        DeviceToExport d;
        d.address = address;
        d.serialNumber = serial;
        d.model = 7;
        d.load = [this, address, base, loads](MeasurementHistory& into) {
            EXPECT_EQ(into.size(), 0u);
            loadOrder.push_back(address);
            // 09:59:58 .. 10:00:05, a gap at 10:00:02.
            recordEverySecond(into, dateTime(2012, 3, 5, 9, 59, 58), dateTime(2012, 3, 5, 10, 0, 5),
                              [base](int k) {
                                  return k == 4 ? std::pair<float, float>(NO_VALUE, NO_VALUE)
                                                : std::pair<float, float>(base + k * 0.25f, 20.0f);
                              });
            // When loads is false the samples are already in the history, so a writer that ignored
            // this result would export them.
            return loads;
        };
        return d;
    }
    SampleWindow window;
    TempDir dir;
    std::vector<int> loadOrder;
};

TEST_F(AllDevices, EachDeviceGetsItsSheetsWithTheSingleExportsCells) {
    const std::string path = dir.file("all.xlsx");
    WorkbookOptions options;
    options.rowsPerSheet = 4;  // the names row and three samples
    // Five samples at three to a sheet give every loaded device two sheets. The last device
    // repeats the first one's address and serial number to force a clash of names.
    const std::vector<DeviceToExport> devices{device(17, 12345, 101.33f),
                                              device(3, std::nullopt, 0), device(200, 7, 0, false),
                                              device(17, 12345, 5)};
    ASSERT_TRUE(WriteAllDevicesWorkbook(path, kWorkbookDriverName, devices, window,
                                        ExportFileTexts(), options));
    EXPECT_EQ(loadOrder, (std::vector<int>{17, 3, 200, 17}));

    const ReadWorkbook book = readWorkbook(path);
    ASSERT_TRUE(book.ok) << book.error;
    std::vector<std::string> names;
    for (const ReadSheet& s : book.sheets) {
        names.push_back(s.name);
    }
    // A full sheet goes on under the next free number, and so does a device
    // whose name is taken.
    EXPECT_EQ(names, (std::vector<std::string>{"Адрес 17 N12345", "Адрес 17 N12345 (2)", "Адрес 3",
                                               "Адрес 3 (2)", "Адрес 200 N7", "Адрес 17 N12345 (3)",
                                               "Адрес 17 N12345 (4)"}));
    for (const ReadSheet& s : book.sheets) {
        ASSERT_FALSE(s.rows.empty()) << s.name;
        EXPECT_EQ(joined(s.rows[0]), kHeaderRow) << s.name;
    }
    const auto& first = book.sheets[0].rows;
    ASSERT_EQ(first.size(), 4u);
    // 101.33 + 2 * 0.25 = 101.83; the window's last sample, k = 6, gives 102.83 on the second
    // sheet.
    EXPECT_EQ(joined(first[1]), "D:2012-03-05 10:00:00" + kDateFormat + "\tN:101.83\tN:20.0");
    EXPECT_EQ(joined(first[3]), "D:2012-03-05 10:00:02" + kDateFormat + "\t-\t-");
    const auto& second = book.sheets[1].rows;
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(joined(second[2]), "D:2012-03-05 10:00:04" + kDateFormat + "\tN:102.83\tN:20.0");
    EXPECT_EQ(book.sheets[2].rows.size(), 4u);
    EXPECT_EQ(book.sheets[3].rows.size(), 3u);
    // The device that could not be loaded keeps its sheet with the names only.
    EXPECT_EQ(book.sheets[4].rows.size(), 1u);
    // Base 5 gives 5.5, which shows that this sheet holds the fourth device's samples and not the
    // first one's again.
    EXPECT_EQ(joined(book.sheets[5].rows[1]),
              "D:2012-03-05 10:00:00" + kDateFormat + "\tN:5.5\tN:20.0");
}

TEST_F(AllDevices, TheTextHasADeviceColumnByteForByte) {
    // With a step of 2 this window picks k = 2 and k = 4, one real sample and the gap. The text
    // writes the gap as 3.4e+038, and the device that failed to load leaves no line at all.
    window.end = COleDateTime(2012, 3, 5, 10, 0, 2);
    window.step = 2;
    const std::string path = dir.file("all.txt");
    const std::vector<DeviceToExport> devices{device(17, 12345, 101.33f), device(200, 7, 0, false),
                                              device(3, std::nullopt, 0)};
    const TextTableResult r =
        WriteAllDevicesText(QString::fromStdString(path), devices, window, ExportFileTexts());
    ASSERT_EQ(r.status, TextTableResult::Status::Written) << r.reason.toStdString();
    const std::string expected =
        "Датчик             Дата      Время      Давление   Температура  \r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:00:00'|   101.83  |  20\r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:00:02'|   3.4e+038  |  3.4e+038\r\n"
        " | Адрес 3          | '05.03.2012 10:00:00'|   0.5  |  20\r\n"
        " | Адрес 3          | '05.03.2012 10:00:02'|   3.4e+038  |  3.4e+038\r\n";
    EXPECT_EQ(readBytes(path), toCp1251(expected).value());
}

// The callback holds this object's address, so the object must stay in place while its control is
// in use.
struct Progress {
    std::vector<int> percents;
    WriteControl control;
    Progress() {
        control.progress = [this](int p) { percents.push_back(p); };
    }
};

TEST_F(AllDevices, TheProgressRunsOnceAcrossEveryDevice) {
    for (const bool text : {false, true}) {
        Progress progress;
        const std::vector<DeviceToExport> devices{device(1, 1, 0), device(2, 2, 0)};
        if (text) {
            ASSERT_EQ(WriteAllDevicesText(QString::fromStdString(dir.file("p.txt")), devices,
                                          window, ExportFileTexts(), &progress.control)
                          .status,
                      TextTableResult::Status::Written);
        } else {
            ASSERT_TRUE(WriteAllDevicesWorkbook(dir.file("p.xlsx"), kWorkbookDriverName, devices,
                                                window, ExportFileTexts(), {}, &progress.control));
        }
        // One scale covers both devices; a scale for each would give 0 and 100 twice.
        EXPECT_EQ(progress.percents, (std::vector<int>{0, 50, 100})) << text;
    }
}

TEST_F(AllDevices, ACancelWhileADeviceLoadsRemovesTheFile) {
    for (const bool text : {false, true}) {
        Progress progress;
        std::vector<DeviceToExport> devices{device(1, 1, 0), device(2, 2, 0), device(3, 3, 0)};
        // Returning true after the cancel makes the writer notice the cancel itself, not a failed
        // load. This callback does not note its address, so loadOrder holds just device 1; a 3
        // would mean that loading went on.
        devices[1].load = [&](MeasurementHistory&) {
            progress.control.cancel();
            return true;
        };
        loadOrder.clear();
        const std::string path = dir.file(text ? "c.txt" : "c.xlsx");
        if (text) {
            EXPECT_EQ(WriteAllDevicesText(QString::fromStdString(path), devices, window,
                                          ExportFileTexts(), &progress.control)
                          .status,
                      TextTableResult::Status::Cancelled);
        } else {
            EXPECT_THROW(WriteAllDevicesWorkbook(path, kWorkbookDriverName, devices, window,
                                                 ExportFileTexts(), {}, &progress.control),
                         WriteCancelled);
        }
        EXPECT_EQ(loadOrder, std::vector<int>{1}) << text;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << text;
    }
}

}  // namespace
