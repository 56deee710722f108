// The Windows window, vorn.exe with Qt's DLLs beside it (build-win-qt), run
// under Wine against vorn-sim: COM7 of the Wine prefix is the simulator's
// pseudo-terminal. Run by scripts/wine-window-test, which builds the folder
// and makes the prefix.
#include <gtest/gtest.h>
#include <signal.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WinePrefix.h"
#include "recording/DeviceJournals.h"
#include "recording/LocalTime.h"
#include "recording/MeasurementHistory.h"
#include "sheets/Cp1251.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

std::string windowBuild() {
    const char* dir = std::getenv("VORN_WIN_WINDOW_BUILD");
    return dir ? dir : VORN_WIN_WINDOW_BUILD_DEFAULT;
}

class WineWindow : public testing::Test {
  protected:
    void SetUp() override {
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_NE(prefix, nullptr) << "WINEPREFIX: run through scripts/wine-window-test";
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
            "behaviour=fixed,temperature=21.5,pressure=99.5",
        });
        linkComPort("com7", sim_->port());
    }

    // vorn.exe on COM7 with device 1, on Qt's platform `platform`. Unix QT_*
    // settings do not reach a Windows program; Wine passes WINE-prefixed
    // ones on without the prefix. Without `port` it opens the stored one.
    std::unique_ptr<BackgroundProgram> startWindow(const std::string& platform,
                                                   const std::string& port = "COM7") {
        std::vector<std::string> args{windowBuild() + "/vorn.exe"};
        if (!port.empty()) {
            args.insert(args.end(), {"--port", port});
        }
        args.insert(args.end(), {"--device", "1"});
        return std::make_unique<BackgroundProgram>(
            kWine, args,
            std::vector<std::string>{"WINEQT_QPA_PLATFORM=" + platform,
                                     "WINEQT_FORCE_STDERR_LOGGING=1",
                                     // Offscreen Qt draws with its own font
                                     // engine: Debian's DejaVu, by Wine's drive Z:.
                                     "WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu"});
    }

    // What Qt and the program say when a DLL, a plugin or the translation is
    // not where the folder should have put it.
    static void expectNothingMissing(const std::string& err) {
        for (const char* complaint :
             {"Could not find the Qt platform plugin", "Cannot load library",
              "Cannot find font directory", "Russian translation", "QSettings", "not found"}) {
            EXPECT_EQ(err.find(complaint), std::string::npos) << complaint << "\n" << err;
        }
    }

    std::unique_ptr<SimProcess> sim_;
};

// The first start of a new prefix takes the longest: Wine loads every DLL
// of Qt once. Generous deadlines; they only bound a hang.
constexpr auto kStart = std::chrono::seconds(120);

TEST_F(WineWindow, PollsTheDeviceOnComPortOffscreen) {
    auto window = startWindow("offscreen");
    // Its identity first, then measurements one after the other.
    ASSERT_TRUE(sim_->waitForRequests(1, 0x04, 3, kStart)) << window->err();
    EXPECT_GE(sim_->requestCount(1, 0x03), 1);
    // Polling goes on: the program did not stop after a few rounds.
    const int polled = sim_->requestCount(1, 0x04);
    EXPECT_TRUE(sim_->waitForRequests(1, 0x04, polled + 2, std::chrono::seconds(30)));
    expectNothingMissing(window->err());
    // Offscreen there is no window to close, and a program without a
    // console takes no Ctrl+C: ended by its pid.
    window->stop(SIGTERM);
}

// Every journal file in the Wine prefix (the window keeps them in the
// user's local application data).
std::vector<std::filesystem::path> journalFiles() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path users =
        std::filesystem::path(std::getenv("WINEPREFIX")) / "drive_c" / "users";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(users)) {
        if (entry.path().extension() == ".vornj") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// The real platform plugin, on the X display the script gives Wine: the
// window polls, and closing it (WM_CLOSE, as the close button sends) ends
// the program with status 0, its recording on disk in the journal format
// Linux reads.
TEST_F(WineWindow, ClosingTheWindowEndsTheProgramWithItsJournalWritten) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display for Wine";
    }
    for (const std::filesystem::path& file : journalFiles()) {
        std::filesystem::remove(file);
    }
    const int64_t started = utcNow();
    auto window = startWindow("windows");
    ASSERT_TRUE(sim_->waitForRequests(1, 0x04, 3, kStart)) << window->err();
    // An answer is on the wire before it is recorded: closed once three
    // samples are in the journal's file, not once three were asked for.
    const auto recorded = [] {
        const std::vector<std::filesystem::path> files = journalFiles();
        MeasurementHistory history;
        return files.size() == 1 ? (readJournalFile(files[0].string(), history), history.size())
                                 : size_t{0};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recorded() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_GE(recorded(), 3u) << window->err();
    const ProgramRun close =
        runProgram(kWine, {"taskkill", "/im", "vorn.exe"}, 0, std::chrono::seconds(60));
    EXPECT_EQ(close.status, 0) << close.out << close.err;
    EXPECT_EQ(window->waitForEnd(std::chrono::seconds(60)), 0) << window->err();
    const int64_t ended = utcNow();
    expectNothingMissing(window->err());

    const std::vector<std::filesystem::path> files = journalFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "sn4321.vornj");
    MeasurementHistory history;
    const RecoveryReport report = readJournalFile(files[0].string(), history);
    EXPECT_EQ(report.header, RecoveryReport::HeaderState::Sound);
    EXPECT_FALSE(report.repaired());
    ASSERT_GE(history.size(), 3u);
    for (size_t k = 0; k < history.size(); ++k) {
        const size_t i = history.indexInTimeOrder(k);
        // Stored as UTC seconds, whatever the zone of the Windows side.
        EXPECT_GE(history.utcSeconds(i), started);
        EXPECT_LE(history.utcSeconds(i), ended);
        EXPECT_EQ(history.pressure(i), 99.5f) << k;
        EXPECT_EQ(history.temperature(i), 21.5f) << k;
        EXPECT_EQ(history.deviceNumber(i), 4321) << k;
    }
}

// The five positions of a line as REG_DWORD values under `key`.
void storeLine(const std::string& key, int port, int baud) {
    const std::pair<const char*, int> values[] = {{"COM_NUM", port},
                                                  {"COM_SPEED", baud},
                                                  {"COM_BITS", 3},
                                                  {"COM_PARITY", 0},
                                                  {"STOP_BITS", 0}};
    for (const auto& [name, value] : values) {
        const ProgramRun run =
            wineReg({"add", key, "/v", name, "/t", "REG_DWORD", "/d", std::to_string(value), "/f"});
        ASSERT_EQ(run.status, 0) << key << ' ' << name << run.out << run.err;
    }
}

constexpr const char* kUserKey = "HKCU\\Software\\ООО Мирволант";
constexpr const char* kMachineKey = "HKLM\\SOFTWARE\\ООО Мирволант";

// A line put under the machine's key, by an older installation or an
// administrator, opens the port when the user's key holds none; once the
// user's key holds a line, it comes first, whatever the machine's says.
TEST_F(WineWindow, TheMachinesKeyOpensThePortWhenTheUsersHoldsNone) {
    // The port list is the registry's serial-port map: COM7 joins it, and
    // its position in the program's order is what COM_NUM holds.
    ASSERT_EQ(addToSerialMap("\\Device\\VornSim7", "COM7").status, 0);
    const ProgramRun map = wineReg({"query", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"});
    std::vector<std::string> ports;
    std::istringstream lines(map.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("REG_SZ");
        if (at != std::string::npos) {
            std::istringstream rest(line.substr(at + 6));
            std::string name;
            rest >> name;
            ports.push_back(name);
        }
    }
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    const auto com7 = std::find(ports.begin(), ports.end(), "COM7");
    ASSERT_NE(com7, ports.end()) << map.out;
    const int index = static_cast<int>(com7 - ports.begin());

    wineReg({"delete", kUserKey, "/f"});
    storeLine(kMachineKey, index, 3);
    {
        auto window = startWindow("offscreen", "");
        EXPECT_TRUE(sim_->waitForRequests(1, 0x04, 3, kStart)) << window->err();
        expectNothingMissing(window->err());
        window->stop(SIGTERM);
    }

    // The user's line is sound, the machine's is not: the user's opens.
    storeLine(kUserKey, index, 6);
    storeLine(kMachineKey, index, 99);
    const int before = sim_->requestCount(1, 0x04);
    {
        auto window = startWindow("offscreen", "");
        EXPECT_TRUE(sim_->waitForRequests(1, 0x04, before + 3, kStart)) << window->err();
        window->stop(SIGTERM);
    }
    wineReg({"delete", kUserKey, "/f"});
    wineReg({"delete", kMachineKey, "/f"});
}

// The plain C++ that Windows does its own way (the C library's time zone,
// the system's code page converters) gives what the same code gives here.
ProgramRun windowCheck(const std::vector<std::string>& args) {
    std::vector<std::string> all{windowBuild() + "/win_window_check.exe"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(kWine, all, 0, std::chrono::seconds(60));
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

TEST(WineWindowCode, CodePage1251IsTheSameAsIconvs) {
    for (const char* text : {"Дата      Время     ", "Давление (кПа) №1 — «ёЁ» € 25,0 °C",
                             "中 has no 1251 form", "ABC", "Ґ є ї ў"}) {
        const std::optional<std::string> here = toCp1251(text);
        const ProgramRun run = windowCheck({"cp1251", hex(text)});
        EXPECT_EQ(run.status, 0) << text << run.err;
        EXPECT_EQ(run.out, (here ? hex(*here) : std::string("none")) + "\r\n") << text;
    }
}

TEST(WineWindowCode, LocalOffsetsAreTheSameAsGlibcs) {
    // Mid-winter and mid-summer, where every rule for summer time agrees,
    // the first and last second of a day, and the second day of 1970 (the
    // C library of Windows knows no time before 1970, and the round trip
    // looks a day back).
    const std::vector<int64_t> seconds{1705320000, 1721044800, 1704067199, 1704067200, 172800};
    const char* given = std::getenv("TZ");
    const std::optional<std::string> before =
        given ? std::optional<std::string>(given) : std::nullopt;
    for (const char* zone : {"UTC0", "MSK-3", "EST5EDT", "CET-1CEST", "IST-5:30"}) {
        std::vector<std::string> args{"offsets", zone};
        std::ostringstream expected;
        setProcessTimeZone(zone);
        for (const int64_t utc : seconds) {
            args.push_back(std::to_string(utc));
            expected << localOffsetAt(utc) << ' ' << utcFromLocal(localFromUtc(utc)) << "\r\n";
        }
        setProcessTimeZone(before ? before->c_str() : nullptr);
        const ProgramRun run = windowCheck(args);
        EXPECT_EQ(run.status, 0) << zone << run.err;
        EXPECT_EQ(run.out, expected.str()) << zone;
    }
}

}  // namespace
