// vornctl on a line behind a Modbus TCP gateway: vorn-sim serving its line
// as one, addressed as modbus-tcp://HOST:PORT.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

// Runs vornctl against a simulated line that is reached as a Modbus TCP gateway and checks what it
// prints for reads, scans and watches. Each test starts its own simulator with the devices below,
// and ctl appends that simulator's port to the command. Some tests first switch the gateway into
// refusing requests or restart it during a watch, then check how the program words the failure and
// whether it recovers.
const std::vector<std::string> kDevices{
    "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,"
    "behaviour=fixed,temperature=25.0,pressure=101.325",
    "addr=4,model=1016,serial=17,id=ABCD,behaviour=fixed,temperature=-3.0,pressure=250.5",
    "addr=9,behaviour=silent",
};

class VornctlGateway : public testing::Test {
  protected:
    ProgramRun ctl(std::vector<std::string> args) {
        args.push_back("--port");
        args.push_back(sim.port());
        return runProgram(VORNCTL_PATH, args);
    }

    // Not static, unlike a fixture shared by a suite: the tests change the gateway's behaviour,
    // and a new simulator for each one keeps such a change from reaching the next.
    SimProcess sim{kDevices, {.serve = true, .serveScheme = "modbus-tcp"}};
};

TEST_F(VornctlGateway, ReadsScansAndWatchesThroughTheGateway) {
    const ProgramRun identity = ctl({"identity", "4"});
    EXPECT_EQ(identity.status, 0) << identity.err;
    // The entry for address 4 sets no limits, so 0 and 1600 are the simulator's own.
    EXPECT_EQ(identity.out, "model: 1016\nserial: 17\nlower: 0\nupper: 1600\n");
    const ProgramRun read = ctl({"read", "1"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "pressure: 101.32 kPa\ntemperature: 25.0 °C\n");
    // The two numbers are the ends of a range. Address 9 is on the line but silent, so it is left
    // out of the list without making the scan fail.
    const ProgramRun scan = ctl({"scan", "1", "9"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out, "1 (Vorn-1008)\n4 (ABCD)\n");
    const ProgramRun fast = ctl({"scan", "--fast", "1", "9"});
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(fast.out, "1 (Vorn-1008)\n4 (ABCD)\n");
    const ProgramRun watch = ctl({"watch", "1", "4", "--count", "2"});
    EXPECT_EQ(watch.status, 0) << watch.err;
    // The search text starts at the comma after the time, which differs from run to run.
    EXPECT_NE(watch.out.find(",1,101.32,25.0,Нет ошибок\n"), std::string::npos) << watch.out;
    EXPECT_NE(watch.out.find(",4,250.50,-3.0,Нет ошибок\n"), std::string::npos) << watch.out;
}

TEST_F(VornctlGateway, SaysWhatTheGatewayAnsweredForTheDevice) {
    sim.command("nopath 4", "GATEWAY nopath 4");
    struct Case {
        const char* address;
        const char* text;
    };
    // Address 9 is silent and address 12 is not on the line at all; the gateway's answer is the
    // same for both. Address 4 would answer, but the command above takes away its path.
    const Case cases[] = {
        {"9", "vornctl: device 9: Шлюз: датчик не ответил\n"},
        {"12", "vornctl: device 12: Шлюз: датчик не ответил\n"},
        {"4", "vornctl: device 4: Шлюз: нет пути к датчику\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = ctl({"read", c.address});
        EXPECT_EQ(run.status, 1) << c.address;
        EXPECT_EQ(run.out, "") << c.address;
        EXPECT_EQ(run.err, c.text);
    }
    // In a watch the same error fills the last column of the row, with pressure and temperature
    // left empty.
    const ProgramRun watch = ctl({"watch", "9", "--count", "1"});
    EXPECT_NE(watch.out.find(",9,,,Шлюз: датчик не ответил\n"), std::string::npos) << watch.out;
}

TEST_F(VornctlGateway, ARefusedIdentificationIsWordedPlainly) {
    sim.command("refuse17", "GATEWAY refuse17");
    // The gateway refuses it for every address, whether a device is there or not.
    const ProgramRun scan = ctl({"scan", "1", "2"});
    EXPECT_EQ(scan.status, 1) << scan.err;
    EXPECT_EQ(scan.out, "");
    const std::string refused =
        ": Запрос идентификации (функция 17) не принят: шлюз или датчик его не поддерживает\n";
    EXPECT_EQ(scan.err, "vornctl: address 1" + refused + "vornctl: address 2" + refused +
                            "vornctl: 0 device(s) at 1..2\n");
}

TEST_F(VornctlGateway, WatchConnectsAgainToAGatewayThatRestarted) {
    // The gateway restarts once the watch has polled twice.
    std::thread gateway([this] {
        // Waits up to 60 s for two requests with function 0x04 to address 1. If they don't come,
        // nothing is restarted and the check for the lost port below fails.
        if (sim.waitForRequests(1, 0x04, 2, std::chrono::seconds(60))) {
            sim.unplug();
            sim.replug();
        }
    });
    const ProgramRun run = ctl({"watch", "1", "--count", "8"});
    // The thread uses the simulator, so it has to end before the log is read and the fixture is
    // destroyed.
    gateway.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t lost = run.out.find(",1,,,Порт потерян\n");
    ASSERT_NE(lost, std::string::npos) << run.out;
    // Searching from the lost row onwards proves that a good reading came after the loss; the rows
    // before it would match as well.
    EXPECT_NE(run.out.find(",1,101.32,25.0,Нет ошибок\n", lost), std::string::npos) << run.out;
    int connects = 0;
    for (const std::string& line : sim.logLines()) {
        connects += line == "CONNECT" ? 1 : 0;
    }
    // The first connection and one after the restart: the polls in between share a connection.
    EXPECT_EQ(connects, 2);
}

}  // namespace
