// The Windows window, vorn.exe with Qt's DLLs beside it (build-win-qt), run
// under Wine against vorn-sim: COM7 of the Wine prefix is the simulator's
// pseudo-terminal. Run by scripts/wine-window-test, which builds the folder
// and makes the prefix.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

constexpr const char* kWine = "/usr/bin/wine";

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
            "behaviour=fixed,temperature=25.0,pressure=101.325",
        });
        // Wine follows the link to the real device node, not to another link.
        const std::filesystem::path com = std::filesystem::path(prefix) / "dosdevices" / "com7";
        std::filesystem::remove(com);
        std::filesystem::create_symlink(std::filesystem::canonical(sim_->port()), com);
    }

    // vorn.exe on COM7 with device 1, on Qt's platform `platform`. Unix QT_*
    // settings do not reach a Windows program; Wine passes WINE-prefixed
    // ones on without the prefix.
    std::unique_ptr<BackgroundProgram> startWindow(const std::string& platform) {
        return std::make_unique<BackgroundProgram>(
            kWine,
            std::vector<std::string>{windowBuild() + "/vorn.exe", "--port", "COM7", "--device",
                                     "1"},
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

// The real platform plugin, on the X display the script gives Wine: the
// window polls, and closing it (WM_CLOSE, as the close button sends) ends
// the program with status 0.
TEST_F(WineWindow, ClosingTheWindowEndsTheProgram) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display for Wine";
    }
    auto window = startWindow("windows");
    ASSERT_TRUE(sim_->waitForRequests(1, 0x04, 3, kStart)) << window->err();
    const ProgramRun close =
        runProgram(kWine, {"taskkill", "/im", "vorn.exe"}, 0, std::chrono::seconds(60));
    EXPECT_EQ(close.status, 0) << close.out << close.err;
    EXPECT_EQ(window->waitForEnd(std::chrono::seconds(60)), 0) << window->err();
    expectNothingMissing(window->err());
}

}  // namespace
