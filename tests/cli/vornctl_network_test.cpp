// vornctl on a line behind the network: vorn-sim serving its line as a raw
// TCP server, addressed as socket://HOST:PORT.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

// Runs vornctl against a simulated line served over raw TCP and checks what it prints for
// identity, measurements, scans and watches. One simulator serves the whole fixture, started
// before its first test and stopped after its last, and ctl adds its port to each command. The
// test of a lost connection starts a simulator of its own, because it cuts the line. A table of
// addresses that cannot be opened then checks the message and status for each.
class VornctlNetwork : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string>{
                "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
                "behaviour=fixed,temperature=25.0,pressure=101.325",
                "addr=4,model=1016,serial=17,id=ABCD,behaviour=fixed,temperature=-3.0,"
                "pressure=250.5",
                "addr=9,behaviour=silent",
            },
            SimProcess::Options{.serve = true});
    }
    static void TearDownTestSuite() { sim_.reset(); }

    static ProgramRun ctl(std::vector<std::string> args) {
        args.push_back("--port");
        args.push_back(sim_->port());
        return runProgram(VORNCTL_PATH, args);
    }

    static std::unique_ptr<SimProcess> sim_;
};

std::unique_ptr<SimProcess> VornctlNetwork::sim_;

TEST_F(VornctlNetwork, ReadsIdentityAndMeasurementThroughTheServer) {
    const ProgramRun identity = ctl({"identity", "4"});
    EXPECT_EQ(identity.status, 0) << identity.err;
    EXPECT_EQ(identity.out, "model: 1016\nserial: 17\nlower: 0\nupper: 1600\n");
    const ProgramRun read = ctl({"read", "1"});
    EXPECT_EQ(read.status, 0) << read.err;
    // The simulated 101.325 is printed with two decimals as 101.32, the temperature with one.
    EXPECT_EQ(read.out, "pressure: 101.32 kPa\ntemperature: 25.0 °C\n");
}

TEST_F(VornctlNetwork, ScansTheLine) {
    const ProgramRun run = ctl({"scan", "1", "4"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 (Vorn-1008)\n4 (ABCD)\n");
}

TEST_F(VornctlNetwork, WatchesSeveralDevices) {
    const ProgramRun run = ctl({"watch", "1", "4", "9", "--count", "2"});
    EXPECT_EQ(run.status, 0) << run.err;
    // At least two, not exactly two: the simulator is shared by the suite, so requests of other
    // tests may be counted too.
    EXPECT_GE(sim_->requestCount(1, 0x04), 2);
    EXPECT_GE(sim_->requestCount(4, 0x04), 2);
    EXPECT_NE(run.out.find(",1,101.32,25.0,Нет ошибок\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",4,250.50,-3.0,Нет ошибок\n"), std::string::npos) << run.out;
    // The silent device gets a row of its own with empty values, and the watch still ends with
    // status 0. Here the program itself finds that no answer came; no gateway reports it.
    EXPECT_NE(run.out.find(",9,,,Нет ответа\n"), std::string::npos) << run.out;
}

TEST(VornctlNetworkLost, WatchShowsALostConnectionAndConnectsAgain) {
    SimProcess sim({"addr=1,behaviour=fixed,temperature=25.0,pressure=101.325"},
                   SimProcess::Options{.serve = true});
    // The server closes the connection once the watch has polled twice.
    std::thread server([&sim] {
        if (sim.waitForRequests(1, 0x04, 2, std::chrono::seconds(60))) {
            sim.disconnect();
        }
    });
    // Eight rounds leave room for two good polls, the loss and the return.
    const ProgramRun run =
        runProgram(VORNCTL_PATH, {"watch", "1", "--count", "8", "--port", sim.port()});
    // The thread holds a reference to the local simulator, so it has to be joined before the test
    // returns.
    server.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t lost = run.out.find(",1,,,Порт потерян\n");
    ASSERT_NE(lost, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",1,101.32,25.0,Нет ошибок\n", lost), std::string::npos) << run.out;
    int connects = 0;
    for (const std::string& line : sim.logLines()) {
        connects += line == "CONNECT" ? 1 : 0;
    }
    // One connection at the start and one after the cut; a program that connected for each poll
    // would give more.
    EXPECT_EQ(connects, 2);
}

// An address that cannot be opened, with the reason expected at the end of the message.
struct NoLine {
    const char* name;
    std::string address;
    const char* reason;
};

// Lets GoogleTest show a failing case by its name.
void PrintTo(const NoLine& c, std::ostream* os) {
    *os << c.name;
}

class VornctlNoLine : public testing::TestWithParam<NoLine> {};

// The whole of stderr is compared, so a second line or a missing newline fails too. Status 2 marks
// a line that could not be opened, unlike a device that fails to answer.
TEST_P(VornctlNoLine, IsOneLineAndStatus2) {
    const std::string& address = GetParam().address;
    const ProgramRun run = runProgram(VORNCTL_PATH, {"read", "1", "--port", address});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "vornctl: " + address + ": Ошибка открытия порта! " + GetParam().reason + "\n");
}

// The first two addresses are well formed and fail on connecting: nothing is expected to listen on
// port 1 of the loopback, and names under .invalid are reserved never to resolve. Both give the
// same reason. The other three are refused for their form: no host, a port above 65535, and a
// scheme that is not among the three supported.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornctlNoLine,
    testing::Values(
        NoLine{"Refused", "socket://127.0.0.1:1", "Такого порта нет"},
        NoLine{"Unresolvable", "rfc2217://vorn-gateway.invalid:2217", "Такого порта нет"},
        NoLine{"NoHost", "socket://:4001", "В адресе нет имени узла"},
        NoLine{"BadPort", "socket://gw:70000", "В адресе нет номера порта от 1 до 65535"},
        NoLine{"UnknownScheme", "tcp://gw:4001",
               "Неизвестный вид адреса: нужен socket://, rfc2217:// или modbus-tcp://"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
