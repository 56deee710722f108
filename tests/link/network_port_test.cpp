// Ports behind the network: vorn-sim as a raw TCP server, and a real
// ser2net in raw and RFC 2217 mode in front of vorn-sim's pseudo-terminal.
#include <asm/termbits.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "line/PortReopener.h"
#include "link/DeviceIdentity.h"
#include "link/LineAddress.h"
#include "link/NetworkSerialPort.h"
#include "link/QuickSearch.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "support/DeviceReads.h"
#include "support/Ser2netProcess.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The tests put a network server between the client and simulated devices, open its address with
// OpenSerialPort and poll through it. Some servers are the simulator itself, others a ser2net
// process that holds the simulator's pseudo-terminal. Faults are made on the server's side, after
// which an exchange has to fail before the port is asked whether it is lost and a PortReopener is
// sent to look for it. For RFC 2217 the pseudo-terminal's own settings are read back, which shows
// the rate at the far end and not just what the client believes.
const std::vector<std::string> kThree{
    "addr=1,model=1008,serial=1001,behaviour=fixed,temperature=21.5,pressure=100.5",
    "addr=7,model=1008,serial=1007",
    "addr=30,model=1016,serial=1030",
};
// The last number is a code for the stop bits, not a count: 0 leaves the far line at one stop bit,
// while 2 asks for two.
const LineSettings kLine{9600, 8, 0, 0};

// Each of the three answers with its own serial, and the one with fixed
// values with them.
void expectThreePolled(const SerialPortPtr& port) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(serialOf(port, 1), 1001);
        EXPECT_EQ(serialOf(port, 7), 1007);
        EXPECT_EQ(serialOf(port, 30), 1030);
        DeviceContext fixed = contextFor(port, 1);
        const MeasurementResult m = ReadMeasurement(fixed);
        // A failed ASSERT leaves only this helper, and the calling test goes on with its next
        // line.
        ASSERT_EQ(m.outcome, MeasurementResult::Outcome::Values);
        EXPECT_FLOAT_EQ(m.temperature, 21.5f);
        EXPECT_FLOAT_EQ(m.pressure, 100.5f);
    }
    // Nobody answers at address 2, and this comes before the checks below on purpose of their
    // order: a reply that never comes must leave the port open.
    EXPECT_FALSE(serialOf(port, 2)) << "no device there";
    EXPECT_TRUE(port->isOpen());
    EXPECT_FALSE(port->lost());
}

// A loopback port that nothing listens on.
uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port number stays 0, so bind() lets the system pick a free one and getsockname() tells
    // which. The socket never listens and is closed again, so a connection there is refused as
    // long as no other program takes the number meanwhile.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The rate and stop bits the pseudo-terminal's line is set to (a
// pseudo-terminal keeps no parity: it clears the flag).
struct PtyLine {
    // A speed of 0 is what remains when the terminal can't be opened or read, so a comparison with
    // a real rate then fails.
    unsigned speed = 0;
    bool twoStopBits = false;
};

PtyLine ptyLine(const std::string& path) {
    // This second descriptor only reads the settings. O_NOCTTY keeps the terminal from becoming
    // the test's controlling one, and O_NONBLOCK keeps open() from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios2 t{};
    PtyLine line;
    // TCGETS2 fills in c_ospeed as a plain number of bits per second, so 19200 can be compared
    // directly without a table of B constants.
    if (fd >= 0 && ::ioctl(fd, TCGETS2, &t) == 0) {
        line = {t.c_ospeed, (t.c_cflag & CSTOPB) != 0};
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return line;
}

// This has to be a macro, because GTEST_SKIP returns from the function it stands in; inside a
// helper function the test would carry on.
#define SKIP_WITHOUT_SER2NET()                                                 \
    if (!Ser2netProcess::executable()) {                                       \
        GTEST_SKIP() << "ser2net is not installed (see scripts/install-deps)"; \
    }

// --- vorn-sim's own raw TCP server ---

class SimServedLine : public testing::Test {
  protected:
    SimProcess sim{kThree, {.serve = true}};
};

TEST_F(SimServedLine, PollsSeveralDevices) {
    ASSERT_TRUE(sim.port().starts_with("socket://127.0.0.1:")) << sim.port();
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    EXPECT_EQ(port->name(), sim.port());
    expectThreePolled(port);
    EXPECT_EQ(sim.requestCount(30, 0x03), 4);  // model and serial, twice
}

TEST_F(SimServedLine, TheReplyAllowanceHoldsTheMeasuredRoundTrip) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    // roundTrip() belongs to the network port and not to the general interface, hence the cast.
    auto* network = dynamic_cast<NetworkSerialPort*>(port.get());
    ASSERT_NE(network, nullptr);
    // Loopback answers within a millisecond or so; measured, not zero.
    EXPECT_GT(network->roundTrip().count(), 0);
    EXPECT_LT(network->roundTrip(), std::chrono::seconds(1));
    port->close();
    // The measurement goes with the connection: a closed port reports zero.
    EXPECT_EQ(network->roundTrip().count(), 0);
}

TEST_F(SimServedLine, TheServersRateIsItsOwn) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    EXPECT_TRUE(port->setBaudRate(9600));
    // A raw TCP stream has no means to carry a rate, so only the rate the port was opened at is
    // accepted. The refusal must also leave lineSettings() at 9600 and the port usable.
    EXPECT_FALSE(port->setBaudRate(19200));
    EXPECT_EQ(port->lineSettings().baudRate, 9600u);
    EXPECT_EQ(serialOf(port, 7), 1007);
}

TEST_F(SimServedLine, AServerThatNeverAnswersIsSilenceNotALostPort) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    sim.stall();
    EXPECT_FALSE(serialOf(port, 7));
    EXPECT_TRUE(port->isOpen());
    EXPECT_FALSE(port->lost());
}

TEST_F(SimServedLine, CloseWakesAReadBlockedOnAnotherThread) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    sim.stall();
    // The promise tells that the other thread is running. It is set just before read(), so close()
    // may come slightly ahead of the read; the result must be -1 either way.
    std::promise<void> reading;
    auto result = std::async(std::launch::async, [&] {
        uint8_t buffer[200];
        reading.set_value();
        return port->read(buffer, sizeof buffer);  // over 6 s unless woken
    });
    reading.get_future().wait();
    port->close();
    // Three seconds lie well below the six and more that an unwoken read takes. If this fails, the
    // future from std::async still waits for the read to end before the test is left.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    // Closing the port oneself is not a loss, so nothing should start looking for it again.
    EXPECT_FALSE(port->lost());

    uint8_t byte = 1;
    EXPECT_EQ(port->read(&byte, 1), -1);
    EXPECT_EQ(port->write(&byte, 1), -1);
    EXPECT_FALSE(port->purge());
    // 9600 is the rate in force and would be accepted on an open port, so the refusal is due to
    // the close alone.
    EXPECT_FALSE(port->setBaudRate(9600));
    port->close();  // twice is harmless
}

TEST_F(SimServedLine, AConnectionClosedByTheServerIsALostPortThatComesBack) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    // The reopener takes name and settings from the port while it still works, and uses them later
    // to open a new one.
    PortReopener reopener(port->name(), port->lineSettings());
    ASSERT_EQ(serialOf(port, 7), 1007);

    sim.disconnect();
    EXPECT_FALSE(serialOf(port, 7));
    ASSERT_TRUE(port->lost());
    EXPECT_FALSE(port->isOpen());
    reopener.portLost();

    // Only the connection was dropped and the server still listens, so the first look already
    // succeeds, with no Away in between.
    const PortReopener::Look back = reopener.lookAgain();
    ASSERT_EQ(back.state, PortReopener::State::Open);
    EXPECT_EQ(back.path, sim.port());
    EXPECT_EQ(serialOf(back.port, 7), 1007);
}

TEST_F(SimServedLine, ARestartingServerIsAwayUntilItListensAgain) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    PortReopener reopener(port->name(), port->lineSettings());
    ASSERT_EQ(serialOf(port, 1), 1001);

    sim.unplug();
    EXPECT_FALSE(serialOf(port, 1));
    ASSERT_TRUE(port->lost());
    reopener.portLost();
    // Looking twice shows that Away can repeat: a failed look hands out no port, isn't recorded as
    // an error and doesn't end the search.
    for (int k = 0; k < 2; ++k) {
        const PortReopener::Look away = reopener.lookAgain();
        EXPECT_EQ(away.state, PortReopener::State::Away);
        EXPECT_FALSE(away.port);
        EXPECT_FALSE(reopener.error());
    }

    sim.replug();
    const PortReopener::Look back = reopener.lookAgain();
    ASSERT_EQ(back.state, PortReopener::State::Open);
    expectThreePolled(back.port);
}

// --- addresses that lead nowhere ---

struct Nowhere {
    // The name becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char* name;
    std::string address;
    OpenFailure reason;
};

// GoogleTest finds this through the argument's type and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Nowhere& c, std::ostream* os) {
    *os << c.name;
}

class UnreachableAddress : public testing::TestWithParam<Nowhere> {};

TEST_P(UnreachableAddress, IsAnOpenFailureToldOnce) {
    const Nowhere& c = GetParam();
    // The failure reaches the caller in two ways, through the callback and as an exception. The
    // count shows that the callback ran exactly once.
    int reported = 0;
    std::optional<SerialPortError> error;
    try {
        OpenSerialPort(c.address, kLine, [&](const SerialPortError&) { ++reported; });
    } catch (const SerialPortError& e) {
        // The copy outlives the handler but keeps only the SerialPortError part; a more specific
        // type is lost here, which is enough for step() and reason().
        error = e;
    }
    ASSERT_TRUE(error) << "opened";
    EXPECT_EQ(error->step(), PortStep::Open);
    EXPECT_EQ(error->reason(), c.reason);
    EXPECT_EQ(reported, 1);
}

// A refused connection, an unknown host, a malformed address and an unknown scheme all end in
// NoSuchPort. The closed ports are picked while this table is built, before the test bodies run.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreachableAddress,
    testing::Values(
        Nowhere{"Refused", "socket://127.0.0.1:" + std::to_string(closedPort()),
                OpenFailure::NoSuchPort},
        Nowhere{"RefusedTelnet", "rfc2217://127.0.0.1:" + std::to_string(closedPort()),
                OpenFailure::NoSuchPort},
        // .invalid never resolves (RFC 2606).
        Nowhere{"Unresolvable", "socket://vorn-gateway.invalid:4001", OpenFailure::NoSuchPort},
        Nowhere{"Malformed", "socket://:4001", OpenFailure::NoSuchPort},
        Nowhere{"UnknownScheme", "telnet://127.0.0.1:23", OpenFailure::NoSuchPort},
        Nowhere{"RefusedGateway", "modbus-tcp://127.0.0.1:" + std::to_string(closedPort()),
                OpenFailure::NoSuchPort}),
    [](const testing::TestParamInfo<Nowhere>& info) { return std::string(info.param.name); });

TEST(MalformedAddress, ReachesTheCallerAsItsOwnType) {
    try {
        OpenSerialPort("socket://gw:http", kLine);
        FAIL() << "opened";
    } catch (const LineAddressError& e) {
        // "http" is a service name and not a number, so the port part is at fault. given() returns
        // the whole address as it was passed in.
        EXPECT_EQ(e.fault(), AddressFault::BadPort);
        EXPECT_EQ(e.given(), "socket://gw:http");
    }
}

// --- a real serial device server ---

TEST(Ser2netRaw, PollsSeveralDevices) {
    SKIP_WITHOUT_SER2NET();
    SimProcess sim(kThree);
    // The server is declared after the simulator and so destroyed before it, letting go of the
    // pseudo-terminal while that still exists.
    Ser2netProcess server(sim.port(), Ser2netProcess::Mode::Raw);
    const SerialPortPtr port = OpenSerialPort(server.address(), kLine);
    expectThreePolled(port);
}

TEST(Ser2netRaw, AServerThatGoesIsALostPortThatComesBack) {
    SKIP_WITHOUT_SER2NET();
    SimProcess sim(kThree);
    // Held in an optional so that the server can be ended in mid-test while the simulated devices
    // keep running.
    std::optional<Ser2netProcess> server;
    server.emplace(sim.port(), Ser2netProcess::Mode::Raw);
    const SerialPortPtr port = OpenSerialPort(server->address(), kLine);
    PortReopener reopener(port->name(), port->lineSettings());
    ASSERT_EQ(serialOf(port, 7), 1007);

    server.reset();
    EXPECT_FALSE(serialOf(port, 7));
    ASSERT_TRUE(port->lost());
    reopener.portLost();
    EXPECT_EQ(reopener.lookAgain().state, PortReopener::State::Away);
}

class Ser2netRfc2217 : public testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp() also skips the test body, so no test touches the two optionals while
        // they are empty.
        SKIP_WITHOUT_SER2NET();
        // Device 7 hears only 19200 bit/s on the client's side of the line.
        sim.emplace(std::vector<std::string>{kThree[0], "addr=7,serial=1007,baud=19200"});
        // The simulator must be up first, because the server is given the path of its
        // pseudo-terminal.
        server.emplace(sim->port(), Ser2netProcess::Mode::Rfc2217);
    }

    std::optional<SimProcess> sim;
    std::optional<Ser2netProcess> server;
};

TEST_F(Ser2netRfc2217, OpensTheFarPortWithTheLineSettings) {
    // Two stop bits and 19200 bit/s: ser2net's own configuration says 9600n81.
    const SerialPortPtr port = OpenSerialPort(server->address(), LineSettings{19200, 8, 0, 2});
    const PtyLine line = ptyLine(sim->port());
    EXPECT_EQ(line.speed, 19200u);
    EXPECT_TRUE(line.twoStopBits);
    EXPECT_EQ(serialOf(port, 7), 1007);
    EXPECT_FALSE(serialOf(port, 1)) << "device 1 is at 9600 bit/s";
}

TEST_F(Ser2netRfc2217, ARateChangeReachesTheFarPort) {
    const SerialPortPtr port = OpenSerialPort(server->address(), kLine);
    EXPECT_EQ(ptyLine(sim->port()).speed, 9600u);
    EXPECT_FALSE(ptyLine(sim->port()).twoStopBits);
    EXPECT_EQ(serialOf(port, 1), 1001);
    EXPECT_FALSE(serialOf(port, 7));

    // The pseudo-terminal is read right after the call without waiting, so true has to mean that
    // the far port has already changed. Devices 1 and 7 then trade places: the one that answered
    // falls silent.
    ASSERT_TRUE(port->setBaudRate(19200));
    EXPECT_EQ(port->lineSettings().baudRate, 19200u);
    EXPECT_EQ(ptyLine(sim->port()).speed, 19200u);
    EXPECT_EQ(serialOf(port, 7), 1007);
    EXPECT_FALSE(serialOf(port, 1));

    ASSERT_TRUE(port->setBaudRate(9600));
    EXPECT_EQ(ptyLine(sim->port()).speed, 9600u);
    EXPECT_EQ(serialOf(port, 1), 1001);
}

// The search across rates sets the far port to each rate in turn, finds
// each device at its own, and leaves the port at the rate it was opened at.
TEST_F(Ser2netRfc2217, ASearchAcrossRatesFindsEachDeviceAtItsRate) {
    const SerialPortPtr port = OpenSerialPort(server->address(), kLine);
    std::vector<std::pair<uint8_t, uint32_t>> found;
    std::vector<uint32_t> farRates;
    const std::vector<uint32_t> rates = SearchRatesFastestFirst(false);
    ASSERT_TRUE(AcrossRates(*port, rates, [&](uint32_t rate) {
        // The far rate is taken before the search at that rate begins. Comparing the list with
        // rates afterwards shows that each step really reached the line, and in the right order.
        farRates.push_back(ptyLine(sim->port()).speed);
        QuickSearchOptions options;
        // Ending at address 8 takes in both devices, 1 and 7, and spares the wait for silence at
        // the addresses beyond.
        options.last = 8;
        QuickSearch(
            *port, options, [] { return false; },
            [&](const QuickSearchStep& step) {
                // Steps are reported for addresses without a device too, so only identified ones
                // are kept, with the rate being tried.
                if (step.probe.outcome == ProbeResult::Outcome::Identified) {
                    found.emplace_back(step.address, rate);
                }
                return true;
            });
        return true;
    }));
    EXPECT_EQ(farRates, rates);
    // The order matters: rates run from fast to slow, so device 7 at 19200 is found before device
    // 1 at 9600, despite its higher address.
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {{7, 19200}, {1, 9600}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(ptyLine(sim->port()).speed, 9600u);
    EXPECT_EQ(serialOf(port, 1), 1001);
}

TEST_F(Ser2netRfc2217, PollsWithDataThatHolds0xFF) {
    // A serial number of 0xFFFF comes through the Telnet escaping whole.
    sim.reset();
    server.reset();
    sim.emplace(std::vector<std::string>{"addr=1,serial=65535", "addr=2,serial=511"});
    // The fixture's server was tied to the old simulator's terminal, so a new one is started on
    // the new path.
    server.emplace(sim->port(), Ser2netProcess::Mode::Rfc2217);
    const SerialPortPtr port = OpenSerialPort(server->address(), kLine);
    // 65535 is FF FF, two escaped bytes in a row, while 511 is 01 FF, one escaped byte after a
    // plain one.
    EXPECT_EQ(serialOf(port, 1), 65535);
    EXPECT_EQ(serialOf(port, 2), 511);
}

}  // namespace
