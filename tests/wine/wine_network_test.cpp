// The Windows vornctl.exe on lines behind the network, under Wine: Winsock
// against vorn-sim serving its line on loopback in each of the three kinds.
// Run by scripts/wine-test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "WinePrefix.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

// The environment variable wins over the default compiled in; set but empty, it still counts as
// set.
std::string winBuild() {
    const char* dir = std::getenv("VORN_WIN_BUILD");
    return dir ? dir : VORN_WIN_BUILD_DEFAULT;
}

// Wine takes the .exe as its first argument, so the path goes in front of the command's own;
// `args` is a copy, and the caller's list stays as it was.
ProgramRun vornctl(std::vector<std::string> args) {
    args.insert(args.begin(), winBuild() + "/vornctl.exe");
    return runProgram(kWine, args, 0, std::chrono::seconds(60));
}

// Device 1 answers with fixed values, so the output can be compared exactly; device 2 is there to
// stay silent.
const std::vector<std::string> kDevices = {
    "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
    "behaviour=fixed,temperature=25.0,pressure=101.325",
    "addr=2,behaviour=silent",
};

struct Kind {
    const char* scheme;
    // What a silent device comes to: silence, or a gateway's own answer.
    const char* silent;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Kind's namespace; without
// it a failure would show the parameter as raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) {
    *os << kind.scheme;
}

class WineNetworkLine : public testing::TestWithParam<Kind> {
  protected:
    // Each test gets its own simulator, serving the scheme of its parameter. The fatal assertion
    // comes first: without a prefix no simulator starts and the test body is skipped.
    void SetUp() override {
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "run through scripts/wine-test";
        SimProcess::Options options;
        options.serve = true;
        options.serveScheme = GetParam().scheme;
        sim_ = std::make_unique<SimProcess>(kDevices, options);
    }

    std::unique_ptr<SimProcess> sim_;
};

// Three separate runs of vornctl.exe share one simulator, so the line must accept a new connection
// after the last one ended. The expected text has \r\n, the line ends the Windows program writes.
TEST_P(WineNetworkLine, ReadsIdentifiesAndSaysWhyASilentDeviceGaveNothing) {
    const ProgramRun identity = vornctl({"identity", "1", "--port", sim_->port()});
    EXPECT_EQ(identity.status, 0) << identity.err;
    EXPECT_EQ(identity.out, "model: 1008\r\nserial: 4321\r\nlower: 0\r\nupper: 1600\r\n");

    const ProgramRun read = vornctl({"read", "1", "--port", sim_->port()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "pressure: 101.32 kPa\r\ntemperature: 25.0 °C\r\n");
    EXPECT_GE(sim_->requestCount(1, 0x04), 1);

    // Status 1 means the line opened but the device gave nothing; a line that can't be opened
    // gives 2, as the last test checks.
    const ProgramRun silent = vornctl({"read", "2", "--port", sim_->port()});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, std::string("vornctl: device 2: ") + GetParam().silent + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WineNetworkLine,
                         testing::Values(Kind{"socket", "Нет ответа"},
                                         Kind{"rfc2217", "Нет ответа"},
                                         Kind{"modbus-tcp", "Шлюз: датчик не ответил"}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so "modbus-tcp" becomes "modbus_tcp" while
                             // "socket" and "rfc2217" pass unchanged.
                             std::string name = info.param.scheme;
                             return name == "modbus-tcp" ? std::string("modbus_tcp") : name;
                         });

// Needs no simulator, hence no fixture: it counts on nothing listening on loopback port 1.
TEST(WineNetworkAddress, ARefusedConnectionIsAMissingPort) {
    const ProgramRun run = vornctl({"read", "1", "--port", "socket://127.0.0.1:1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "vornctl: socket://127.0.0.1:1: Ошибка открытия порта! Такого порта нет\r\n");
}

}  // namespace
