// The Windows side of the window on a COM port (win_window_com_tests.exe,
// tests/wine/win/window_on_com_test.cpp) run under Wine against vorn-sim:
// three devices on COM7 of the prefix. Its tests open the port through the
// settings dialog, search the line, poll a device and export its samples;
// this side gives it the line's facts, and then checks what it left behind:
// the simulator's log, the workbook and the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "WinePrefix.h"
#include "WorkbookReader.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

// Addresses 1, 2 and 4: a silent address between them, and fixed values
// that a float and the form's truncation keep exact.
const std::vector<std::string> kDevices{
    "addr=1,model=1008,serial=1111,id=Vorn-A,behaviour=fixed,pressure=99.5,temperature=21.5",
    "addr=2,model=1005,serial=2222,id=Vorn-B,behaviour=fixed,pressure=42.25,temperature=-3.5",
    "addr=4,model=2018,serial=4444,id=Vorn-C,behaviour=fixed,pressure=7.75,temperature=30",
};

std::string windowBuild() {
    const char* dir = std::getenv("VORN_WIN_WINDOW_BUILD");
    return dir ? dir : VORN_WIN_WINDOW_BUILD_DEFAULT;
}

// The Linux path as Wine's drive Z: names it.
std::string onDriveZ(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        c = c == '/' ? '\\' : c;
    }
    return text;
}

class WineWindowOnCom : public testing::Test {
  protected:
    // One run of the Windows program for every test here: its tests build
    // on one another's traces (the registry, the workbook).
    static void SetUpTestSuite() {
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) {
            return;
        }
        sim_ = new SimProcess(kDevices);
        linkComPort("com7", sim_->port());
        // The settings dialog lists the ports of the system's map, as on
        // Windows a USB adapter's driver enters its port there.
        mapRun_ = new ProgramRun(addToSerialMap("\\Device\\VornSim", "COM7"));

        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorn-wine-xlsx-XXXXXX").string();
        exportDir_ = new std::filesystem::path(mkdtemp(pattern.data()));
        const std::vector<std::pair<std::string, std::string>> given{
            {"VORN_COM_PORT", "COM7"},
            {"VORN_COM_LINES", "1 (Vorn-A);2 (Vorn-B);4 (Vorn-C)"},
            {"VORN_COM_DEVICE", "2 (Vorn-B)"},
            {"VORN_COM_SHOWN", "42.25;-3.5;1005;2222"},
            {"VORN_COM_EXPORT_DIR", onDriveZ(*exportDir_)},
            {"WINEQT_QPA_PLATFORM", "offscreen"},
            {"WINEQT_QPA_FONTDIR", "Z:/usr/share/fonts/truetype/dejavu"},
        };
        // Wine passes a Unix setting on as it is, except for a few of its
        // own (QT_ ones among them), which it takes WINE-prefixed.
        for (const auto& [name, value] : given) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        run_ = new ProgramRun(
            runProgram(kWine, {windowBuild() + "/win_window_com_tests.exe", "--gtest_color=no"}, 0,
                       std::chrono::minutes(10)));
        for (const auto& entry : given) {
            unsetenv(entry.first.c_str());
        }
    }

    static void TearDownTestSuite() {
        if (exportDir_ != nullptr) {
            std::filesystem::remove_all(*exportDir_);
        }
        delete exportDir_;
        delete run_;
        delete mapRun_;
        delete sim_;
    }

    void SetUp() override {
        ASSERT_NE(run_, nullptr) << "WINEPREFIX: run through scripts/wine-window-test";
        ASSERT_EQ(mapRun_->status, 0) << mapRun_->out << mapRun_->err;
    }

    static inline SimProcess* sim_ = nullptr;
    static inline ProgramRun* mapRun_ = nullptr;
    static inline ProgramRun* run_ = nullptr;
    static inline std::filesystem::path* exportDir_ = nullptr;
};

TEST_F(WineWindowOnCom, TheWindowsTestsPass) {
    EXPECT_EQ(run_->status, 0) << run_->out << run_->err;
    // All three ran: none was left out or skipped.
    EXPECT_NE(run_->out.find("[  PASSED  ] 3 tests."), std::string::npos) << run_->out;
}

// What the line heard: the search asked every address up to the last
// device's, the silent one too, and the selected device was polled.
TEST_F(WineWindowOnCom, TheSearchProbedTheLineAndTheDeviceWasPolled) {
    for (const int address : {1, 2, 3, 4}) {
        EXPECT_GE(sim_->requestCount(address, 0x11), 1) << address;
    }
    EXPECT_GE(sim_->requestCount(2, 0x04), 3);
}

TEST_F(WineWindowOnCom, TheWorkbookHoldsTheDevicesValues) {
    std::vector<std::filesystem::path> books;
    for (const auto& entry : std::filesystem::directory_iterator(*exportDir_)) {
        books.push_back(entry.path());
    }
    ASSERT_EQ(books.size(), 1u);
    // Named after the device's serial number and model.
    EXPECT_EQ(books[0].filename().string().rfind("Датчик_N2222_Mod1005_", 0), 0u)
        << books[0].filename();
    EXPECT_EQ(books[0].extension(), ".xlsx");

    const ReadWorkbook book = readWorkbook(books[0].string());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    const auto& rows = book.sheets[0].rows;
    ASSERT_GE(rows.size(), 4u);  // the header and at least the three samples waited for
    EXPECT_EQ(rows[0], (std::vector<std::string>{"S:Время", "S:Давление", "S:Температура"}));
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u) << i;
        EXPECT_EQ(rows[i][0].rfind("D:", 0), 0u) << i << " " << rows[i][0];
        EXPECT_EQ(rows[i][1], "N:42.25") << i;
        EXPECT_EQ(rows[i][2], "N:-3.5") << i;
    }
}

// The dialog's OK stored the port where the Windows program keeps its
// settings: the current user's registry key, the five positions as DWORDs
// (the names older installations read) and the port's name.
TEST_F(WineWindowOnCom, TheRegistryHoldsTheStoredPort) {
    // Wine reads its arguments and writes its output in the locale's
    // encoding: UTF-8 for the key's Cyrillic name.
    const char* lang = std::getenv("LANG");
    const std::string before = lang ? lang : "";
    setenv("LANG", "C.UTF-8", 1);
    const ProgramRun query = wineReg({"query", "HKCU\\Software\\ООО Мирволант"});
    lang ? setenv("LANG", before.c_str(), 1) : unsetenv("LANG");
    ASSERT_EQ(query.status, 0) << query.out << query.err;

    for (const char* name : {"COM_NUM", "COM_SPEED", "COM_BITS", "COM_PARITY", "STOP_BITS"}) {
        const std::regex line(std::string("\\n\\s+") + name +
                              "\\s+REG_DWORD\\s+0x[0-9a-fA-F]+\\r?\\n");
        EXPECT_TRUE(std::regex_search(query.out, line)) << name << "\n" << query.out;
    }
    const std::regex port("\\n\\s+PORT_NAME\\s+REG_SZ\\s+COM7\\r?\\n");
    EXPECT_TRUE(std::regex_search(query.out, port)) << query.out;
}

}  // namespace
