// The Windows vornctl.exe and serial port, run under Wine against vorn-sim:
// COM7 of the Wine prefix is the simulator's pseudo-terminal. Run by
// scripts/wine-test, which builds build-win and makes the prefix.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

constexpr const char* kWine = "/usr/bin/wine";
constexpr const char* kPort = "COM7";

std::string winBuild() {
    const char* dir = std::getenv("VORN_WIN_BUILD");
    return dir ? dir : VORN_WIN_BUILD_DEFAULT;
}

// The line's termios as the Windows side left it on the pseudo-terminal.
termios2 lineTermios(const std::string& pty) {
    termios2 t{};
    const int fd = ::open(pty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::ioctl(fd, TCGETS2, &t);
        ::close(fd);
    }
    return t;
}

class WineVornctl : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_NE(prefix, nullptr) << "WINEPREFIX: run through scripts/wine-test";
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
            "behaviour=fixed,temperature=25.0,pressure=101.325",
            "addr=2,behaviour=silent",
            "addr=3,behaviour=badcrc",
        });
        // Wine follows the link to the real device node, not to another link.
        pty_ = std::filesystem::canonical(sim_->port()).string();
        const std::filesystem::path com = std::filesystem::path(prefix) / "dosdevices" / "com7";
        std::filesystem::remove(com);
        std::filesystem::create_symlink(pty_, com);
    }
    static void TearDownTestSuite() { sim_.reset(); }

    static ProgramRun exe(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), winBuild() + "/" + name);
        return runProgram(kWine, args, 0, std::chrono::seconds(60));
    }
    static ProgramRun ctl(std::vector<std::string> args) {
        args.push_back("--port");
        args.push_back(kPort);
        return exe("vornctl.exe", args);
    }

    // The read time of a silent device's measurement reply, measured on the
    // Windows port itself.
    static int silentReadMilliseconds(const std::string& baud) {
        const ProgramRun run = exe("win_port_check.exe", {"timeout", kPort, "2", baud});
        std::smatch m;
        if (run.status != 0 || !std::regex_search(run.out, m, std::regex("bytes=0 ms=(\\d+)"))) {
            ADD_FAILURE() << "win_port_check: " << run.status << " " << run.out << run.err;
            return -1;
        }
        return std::stoi(m[1]);
    }

    static std::unique_ptr<SimProcess> sim_;
    static std::string pty_;
};

std::unique_ptr<SimProcess> WineVornctl::sim_;
std::string WineVornctl::pty_;

TEST_F(WineVornctl, IdentityPrintsTheFourRegisters) {
    const ProgramRun run = ctl({"identity", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "model: 1008\r\nserial: 4321\r\nlower: 0\r\nupper: 1600\r\n");
}

TEST_F(WineVornctl, ReadPrintsOneMeasurement) {
    const ProgramRun run = ctl({"read", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pressure: 101.32 kPa\r\ntemperature: 25.0 °C\r\n");
    EXPECT_EQ(sim_->requestCount(1, 0x04), 1);
}

TEST_F(WineVornctl, FailedReadsSayWhy) {
    struct Case {
        const char* address;
        const char* err;
    };
    for (const Case& c : {Case{"2", "vornctl: device 2: Нет ответа\r\n"},
                          Case{"3", "vornctl: device 3: Ошибка CRC\r\n"}}) {
        const ProgramRun run = ctl({"read", c.address});
        EXPECT_EQ(run.status, 1) << c.address;
        EXPECT_EQ(run.out, "") << c.address;
        EXPECT_EQ(run.err, c.err) << c.address;
    }
}

// 30 ms + 30 ms for each of the 13 bytes asked for.
TEST_F(WineVornctl, SilentDeviceTimesOutAfterTheTotalTimeout) {
    const int ms = silentReadMilliseconds("9600");
    std::cout << "silent device, 13-byte read on the Windows port at 9600 bit/s: " << ms << " ms\n";
    RecordProperty("silent_read_ms", ms);
    EXPECT_GE(ms, 410);
    EXPECT_LT(ms, 520);
}

// At 300 bit/s twice a character's wire time (67 ms) is more than 30 ms a
// byte: 30 + 67 * 13 ms.
TEST_F(WineVornctl, SlowLineGetsTheTimeItsReplyNeeds) {
    const int ms = silentReadMilliseconds("300");
    std::cout << "silent device, 13-byte read on the Windows port at 300 bit/s: " << ms << " ms\n";
    EXPECT_GE(ms, 890);
    EXPECT_LT(ms, 1050);
}

// What Windows asked of the line reaches the terminal through Wine. A
// pseudo-terminal keeps the rate, the stop bits and CMSPAR|PARODD; it forces
// 8 data bits and clears PARENB.
TEST_F(WineVornctl, LineSettingsReachTheLine) {
    struct Case {
        const char* baud;
        const char* parity;
        const char* stop;
        unsigned speed;
        tcflag_t flags;  // of CSTOPB, CMSPAR, PARODD
    };
    const Case cases[] = {
        {"110", "0", "0", 110, 0},
        {"300", "1", "0", 300, PARODD},
        {"600", "2", "0", 600, 0},
        {"1200", "3", "0", 1200, CMSPAR | PARODD},  // mark
        {"2400", "4", "0", 2400, CMSPAR},           // space
        {"4800", "0", "2", 4800, CSTOPB},
        {"9600", "0", "1", 9600, CSTOPB},  // Wine sends 1.5 stop bits as 2
        // Outside the terminal's own list: Wine sets 38400 with a custom
        // divisor, which only a real UART honours.
        {"14400", "0", "0", 38400, 0},
        {"19200", "0", "0", 19200, 0},
        {"38400", "0", "0", 38400, 0},
    };
    for (const Case& c : cases) {
        const std::string command = std::string(kWine) + " " + winBuild() +
                                    "/win_port_check.exe hold COM7 " + c.baud + " 8 " + c.parity +
                                    " " + c.stop + " 400";
        FILE* held = ::popen(command.c_str(), "r");
        ASSERT_NE(held, nullptr);
        char line[128] = {};
        const bool open = std::fgets(line, sizeof line, held) != nullptr;
        const termios2 t = lineTermios(pty_);
        ::pclose(held);
        ASSERT_TRUE(open && std::string(line).rfind("open", 0) == 0) << c.baud << ": " << line;
        EXPECT_EQ(t.c_ospeed, c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & (CSTOPB | CMSPAR | PARODD), c.flags) << c.baud;
    }
}

TEST_F(WineVornctl, APortIsNeverShared) {
    const ProgramRun same = exe("win_port_check.exe", {"twice", kPort});
    EXPECT_EQ(same.out, "second: Ошибка открытия порта!|Порт занят другой программой\r\n");

    const std::string command =
        std::string(kWine) + " " + winBuild() + "/win_port_check.exe hold COM7 9600 8 0 0 1500";
    FILE* held = ::popen(command.c_str(), "r");
    ASSERT_NE(held, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, held), nullptr);
    const ProgramRun other = ctl({"read", "1"});
    ::pclose(held);
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, "vornctl: COM7: Ошибка открытия порта! Порт занят другой программой\r\n");

    // Free again once the holder has closed it.
    EXPECT_EQ(ctl({"read", "1"}).status, 0);
}

TEST_F(WineVornctl, PortsComeFromTheSerialPortMap) {
    const std::string key = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
    for (const auto& [value, port] :
         {std::pair{"\\Device\\VornA", "COM10"}, std::pair{"\\Device\\VornB", "COM7"}}) {
        const ProgramRun add =
            runProgram(kWine, {"reg", "add", key, "/v", value, "/t", "REG_SZ", "/d", port, "/f"});
        ASSERT_EQ(add.status, 0) << add.out << add.err;
    }
    const ProgramRun run = exe("vornctl.exe", {"ports"});
    EXPECT_EQ(run.status, 0);
    // By number, whatever order the map has them in.
    EXPECT_NE(run.out.find("COM7\r\nCOM10\r\n"), std::string::npos) << run.out;
}

}  // namespace
