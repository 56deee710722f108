// The Windows installer, vorn-setup.exe (build-win-setup), run silently
// under Wine: it installs, the installed window and vornctl.exe work on COM7
// against vorn-sim, and the uninstaller takes away what it put there and
// leaves the user's settings and journals. Run by scripts/wine-window-test
// after the window's tests, in the same prefix.
//
// The tests run in the order they are written, one installation's life:
// install, run, uninstall.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WinePrefix.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallDir = "C:\\Program Files\\Датчик Ворн";
constexpr const char* kUninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vorn";
constexpr const char* kSettingsKey = "HKCU\\Software\\ООО Мирволант";

std::string setupBuild() {
    const char* dir = std::getenv("VORN_WIN_SETUP_BUILD");
    return dir ? dir : VORN_WIN_SETUP_BUILD_DEFAULT;
}

std::string windowBuild() {
    const char* dir = std::getenv("VORN_WIN_WINDOW_BUILD");
    return dir ? dir : VORN_WIN_WINDOW_BUILD_DEFAULT;
}

fs::path prefix() {
    const char* dir = std::getenv("WINEPREFIX");
    return dir ? dir : "";
}

// Where Wine keeps drive C: and its all-users Start menu.
fs::path driveC() {
    return prefix() / "drive_c";
}
fs::path installed() {
    return driveC() / "Program Files" / "Датчик Ворн";
}
fs::path shortcut() {
    return driveC() / "ProgramData/Microsoft/Windows/Start Menu/Programs/Датчик Ворн.lnk";
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string convert(const std::string& text, const char* to, const char* from) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << to << " " << from;
        return {};
    }
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* put = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &put, &outLeft) == static_cast<size_t>(-1)) {
        ADD_FAILURE() << "iconv " << to << " " << from;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A registry key as reg.exe exports it, in UTF-8; none when the key is not
// there. reg.exe's own output would turn Cyrillic into question marks in a
// pipe; its export file is UTF-16.
std::optional<std::string> registryKey(const std::string& key) {
    const fs::path file = driveC() / "vorn-setup-test.reg";
    fs::remove(file);
    const ProgramRun run = wineReg({"export", key, "C:\\vorn-setup-test.reg", "/y"});
    if (run.status != 0 || !fs::exists(file)) {
        return std::nullopt;
    }
    return convert(fileBytes(file), "UTF-8", "UTF-16");
}

// A value line of an export: "Name"="text" with the backslashes and quotes
// of the text doubled and escaped.
std::string regLine(const std::string& name, const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return "\"" + name + "\"=\"" + escaped + "\"\r\n";
}

std::vector<fs::path> journalFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(driveC() / "users")) {
        if (entry.path().extension() == ".vornj") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Waits until `done` holds, looking once a second; false at the deadline.
template <class F>
bool waitUntil(F done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return true;
}

// Generous deadlines: they only bound a hang on a busy machine.
constexpr auto kRun = std::chrono::seconds(180);

class WineSetup : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr)
            << "WINEPREFIX: run through scripts/wine-window-test";
        // The window's tests ran in this prefix before: what the user's
        // data holds afterwards is then the installed program's.
        wineReg({"delete", kSettingsKey, "/f"});
        for (const fs::path& file : journalFiles()) {
            fs::remove(file);
        }
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
            "behaviour=fixed,temperature=25.0,pressure=101.325",
        });
        linkComPort("com7", sim_->port());
    }
    static void TearDownTestSuite() { sim_.reset(); }

    void SetUp() override {
        if (!fs::exists(installed() / "uninstall.exe")) {
            GTEST_SKIP() << "not installed";
        }
    }

    static std::unique_ptr<SimProcess> sim_;
};

std::unique_ptr<SimProcess> WineSetup::sim_;

// Silent: no page waits for a click, and `wine` returns once it has ended.
TEST(WineSetupInstall, SilentInstallEnds) {
    ASSERT_NE(std::getenv("WINEPREFIX"), nullptr)
        << "WINEPREFIX: run through scripts/wine-window-test";
    ASSERT_FALSE(fs::exists(installed())) << "the prefix must be new";
    const ProgramRun run = runProgram(kWine, {setupBuild() + "/vorn-setup.exe", "/S"}, 0, kRun);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(installed() / "uninstall.exe"));
}

TEST_F(WineSetup, InstallsTheFolderThatRuns) {
    // The window's folder as scripts/build-win-window makes it, minus what
    // only the tests use, plus vornctl.exe and the uninstaller.
    const std::string window = windowBuild();
    for (const char* file : {"vorn.exe", "qt.conf", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
                             "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
                             "platforms/qwindows.dll", "platforms/qoffscreen.dll",
                             "styles/qwindowsvistastyle.dll", "translations/qtbase_ru.qm"}) {
        ASSERT_TRUE(fs::exists(installed() / file)) << file;
        EXPECT_EQ(fileBytes(installed() / file), fileBytes(fs::path(window) / file)) << file;
    }
    EXPECT_TRUE(fs::exists(installed() / "vornctl.exe"));
    EXPECT_TRUE(fs::exists(installed() / "uninstall.exe"));
    for (const char* testsOnly :
         {"win_window_check.exe", "win_gui_tests.exe", "win_window_com_tests.exe", "Qt6Test.dll"}) {
        EXPECT_FALSE(fs::exists(installed() / testsOnly)) << testsOnly;
    }
    EXPECT_FALSE(fs::exists(installed() / "CMakeCache.txt"));
}

// A shell link names its target in its item list, a Windows path one
// folder an item, each with its long name in UTF-16.
TEST_F(WineSetup, StartMenuShortcutPointsAtTheInstalledWindow) {
    ASSERT_TRUE(fs::exists(shortcut()));
    const std::string link = fileBytes(shortcut());
    ASSERT_GE(link.size(), 0x4Eu);
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(link[i]); };
    ASSERT_EQ(byte(0), 0x4C);
    ASSERT_TRUE(byte(0x14) & 1) << "no item list";
    const size_t listSize = byte(0x4C) | byte(0x4D) << 8;
    const std::string items = link.substr(0x4E, listSize);
    size_t at = 0;
    for (const char* name : {"Program Files", "Датчик Ворн", "vorn.exe"}) {
        at = items.find(convert(name, "UTF-16LE", "UTF-8"), at);
        ASSERT_NE(at, std::string::npos) << name;
    }
}

TEST_F(WineSetup, ProgramsAndFeaturesListsIt) {
    const std::optional<std::string> entry = registryKey(kUninstallKey);
    ASSERT_TRUE(entry);
    const std::string dir = kInstallDir;
    for (const std::string& line :
         {regLine("DisplayName", "Датчик Ворн"), regLine("DisplayVersion", VORN_VERSION),
          regLine("Publisher", "ООО Мирволант"),
          regLine("UninstallString", "\"" + dir + "\\uninstall.exe\""),
          regLine("QuietUninstallString", "\"" + dir + "\\uninstall.exe\" /S"),
          regLine("InstallLocation", dir)}) {
        EXPECT_NE(entry->find(line), std::string::npos) << line << *entry;
    }
}

// From where it was installed, on the installed Qt and plugins: it polls
// the device and keeps the port's device list in the user's settings.
TEST_F(WineSetup, InstalledWindowPollsTheDevice) {
    const int before = sim_->requestCount(1, 0x04);
    BackgroundProgram window(
        kWine, {std::string(kInstallDir) + "\\vorn.exe", "--port", "COM7", "--device", "1"},
        {"WINEQT_QPA_PLATFORM=offscreen", "WINEQT_FORCE_STDERR_LOGGING=1",
         "WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu"});
    ASSERT_TRUE(sim_->waitForRequests(1, 0x04, before + 3, kRun)) << window.err();
    for (const char* complaint : {"Could not find the Qt platform plugin", "Cannot load library",
                                  "Russian translation", "QSettings", "not found"}) {
        EXPECT_EQ(window.err().find(complaint), std::string::npos) << complaint << window.err();
    }
    EXPECT_TRUE(waitUntil(
        [] {
            const std::optional<std::string> settings = registryKey(kSettingsKey);
            return settings && settings->find("DEVICE_LINES") != std::string::npos;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(waitUntil([] { return !journalFiles().empty(); }, std::chrono::seconds(60)));
    window.stop(SIGTERM);
}

TEST_F(WineSetup, InstalledVornctlReadsTheDevice) {
    const ProgramRun run = runProgram(
        kWine, {std::string(kInstallDir) + "\\vornctl.exe", "read", "1", "--port", "COM7"}, 0,
        kRun);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pressure: 101.32 kPa\r\ntemperature: 25.0 °C\r\n");
}

// The uninstaller copies itself to the temporary folder and works from
// there, so its end is seen on what it removes.
TEST_F(WineSetup, SilentUninstallKeepsOnlyTheUsersData) {
    const std::optional<std::string> settings = registryKey(kSettingsKey);
    ASSERT_TRUE(settings) << "the installed window's run writes them";
    const std::vector<fs::path> journals = journalFiles();
    ASSERT_FALSE(journals.empty()) << "the installed window's run writes them";

    const ProgramRun run =
        runProgram(kWine, {std::string(kInstallDir) + "\\uninstall.exe", "/S"}, 0, kRun);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(waitUntil([] { return !fs::exists(installed()); }, kRun))
        << "left in the folder: " << [] {
               std::string names;
               for (const auto& entry : fs::recursive_directory_iterator(installed())) {
                   names += entry.path().string() + " ";
               }
               return names;
           }();
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(registryKey(kUninstallKey));

    EXPECT_EQ(registryKey(kSettingsKey), settings);
    for (const fs::path& journal : journals) {
        EXPECT_TRUE(fs::exists(journal)) << journal;
    }
}

}  // namespace
