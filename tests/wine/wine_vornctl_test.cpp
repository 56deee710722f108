// The Windows vornctl.exe and serial port, run under Wine against vorn-sim:
// COM7 of the Wine prefix is the simulator's pseudo-terminal. Run by
// scripts/wine-test, which builds build-win and makes the prefix.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "WinePrefix.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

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

// win_port_check holding the port in the background until the test lets
// go, so no Wine command of the test has to start within a set time.
class HeldPort {
  public:
    HeldPort(const std::string& program, const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2";
            return;
        }
        std::vector<char*> argv{const_cast<char*>(kWine), const_cast<char*>(program.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close_range(3, ~0U, 0);
            ::execv(kWine, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        // Its first line, or whatever it said before it ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 1000) == 0) {
                continue;
            }
            if (::read(output_, &c, 1) != 1 || c == '\n') {
                break;
            }
            line_.push_back(c);
        }
        if (!line_.empty() && line_.back() == '\r') {
            line_.pop_back();  // a Windows text stream's line end
        }
    }
    ~HeldPort() { release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // "open" once it holds the port.
    const std::string& line() const { return line_; }

    // Ends its standard input and waits until it has closed the port and
    // ended.
    void release() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_ >= 0) {
            ::close(output_);
            output_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string line_;
};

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
        pty_ = std::filesystem::canonical(sim_->port()).string();
        linkComPort("com7", pty_);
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
    static std::unique_ptr<HeldPort> hold(const std::string& baud, const std::string& parity,
                                          const std::string& stop) {
        return std::make_unique<HeldPort>(
            winBuild() + "/win_port_check.exe",
            std::vector<std::string>{"hold", kPort, baud, "8", parity, stop});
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

// The command line's library throws and catches inside the .exe too.
TEST_F(WineVornctl, BadInputIsOneLineAndStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"read", "1", "--echo=yes"}, "vornctl: --echo takes no value\r\n"},
        {{"read", "1", "--baud=7"},
         "vornctl: --baud 7: not one of 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, "
         "38400\r\n"},
        {{"read", "1", "--colour"}, "vornctl: unknown option '--colour' (see --help)\r\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = ctl(c.args);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
    const ProgramRun read = ctl({"read", "1", "--baud=9600"});
    EXPECT_EQ(read.status, 0) << read.err;
}

// 30 ms + 30 ms for each of the 13 bytes asked for. The upper bounds only
// catch a read that waits far too long: a busy machine runs late.
TEST_F(WineVornctl, SilentDeviceTimesOutAfterTheTotalTimeout) {
    const int ms = silentReadMilliseconds("9600");
    std::cout << "silent device, 13-byte read on the Windows port at 9600 bit/s: " << ms << " ms\n";
    RecordProperty("silent_read_ms", ms);
    EXPECT_GE(ms, 410);
    EXPECT_LT(ms, 2 * 420);
}

// At 300 bit/s twice a character's wire time (67 ms) is more than 30 ms a
// byte: 30 + 67 * 13 ms.
TEST_F(WineVornctl, SlowLineGetsTheTimeItsReplyNeeds) {
    const int ms = silentReadMilliseconds("300");
    std::cout << "silent device, 13-byte read on the Windows port at 300 bit/s: " << ms << " ms\n";
    EXPECT_GE(ms, 890);
    EXPECT_LT(ms, 2 * 901);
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
        const auto held = hold(c.baud, c.parity, c.stop);
        ASSERT_EQ(held->line(), "open") << c.baud;
        const termios2 t = lineTermios(pty_);
        held->release();
        EXPECT_EQ(t.c_ospeed, c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & (CSTOPB | CMSPAR | PARODD), c.flags) << c.baud;
    }
}

TEST_F(WineVornctl, APortIsNeverShared) {
    const ProgramRun same = exe("win_port_check.exe", {"twice", kPort});
    EXPECT_EQ(same.out, "second: Ошибка открытия порта!|Порт занят другой программой\r\n");

    const auto held = hold("9600", "0", "0");
    ASSERT_EQ(held->line(), "open");
    const ProgramRun other = ctl({"read", "1"});
    held->release();
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, "vornctl: COM7: Ошибка открытия порта! Порт занят другой программой\r\n");

    // Free again once the holder has closed it.
    EXPECT_EQ(ctl({"read", "1"}).status, 0);
}

TEST_F(WineVornctl, PortsComeFromTheSerialPortMap) {
    for (const auto& [value, port] :
         {std::pair{"\\Device\\VornA", "COM10"}, std::pair{"\\Device\\VornB", "COM7"}}) {
        const ProgramRun add = addToSerialMap(value, port);
        ASSERT_EQ(add.status, 0) << add.out << add.err;
    }
    const ProgramRun run = exe("vornctl.exe", {"ports"});
    EXPECT_EQ(run.status, 0);
    // By number, whatever order the map has them in.
    EXPECT_NE(run.out.find("COM7\r\nCOM10\r\n"), std::string::npos) << run.out;
}

}  // namespace
