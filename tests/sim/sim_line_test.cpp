// vorn-sim as a process on its pseudo-terminal, through our serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"
#include "link/Transactions.h"
#include "support/DeviceReads.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;

// Opens at 9600 with 8 data bits and no parity. A test that needs another rate, parity or path
// calls OpenSerialPort itself.
SerialPortPtr openLine(const SimProcess& sim) {
    return OpenSerialPort(9600, sim.port(), 8, 0, 0);
}

// Writes `request` as it stands and reads what comes back within the port's
// time-outs.
std::vector<uint8_t> exchangeRaw(SerialPort& port, const std::vector<uint8_t>& request,
                                 size_t atMost) {
    // Drops leftovers of an earlier exchange, which would otherwise be read as the start of this
    // reply.
    port.purge();
    EXPECT_EQ(port.write(request.data(), request.size()), static_cast<int>(request.size()));
    std::vector<uint8_t> reply(atMost);
    const int n = port.read(reply.data(), atMost);
    // A time-out or a failed read both end as an empty vector, so callers that index into the
    // reply rely on the device having answered.
    reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return reply;
}

// The damaged frames use function 4 and the good ones function 3, so the two request counts at the
// end tell them apart: two model reads were counted, and neither damaged frame was.
TEST(SimLine, DamagedRequestsDoNotWedgeTheLine) {
    SimProcess sim({"addr=1,model=1008"});
    SerialPortPtr port = openLine(sim);
    DeviceContext device = contextFor(port, 1);
    // A request cut short, and one with a damaged CRC, each followed by
    // silence (a transaction would purge them before the simulator saw them).
    const uint8_t partial[] = {0x01, 0x04, 0x00};
    ASSERT_EQ(port->write(partial, sizeof partial), 3);
    // The DROP line shows that the simulator has given up on the fragment. Sending the next
    // request earlier could join its bytes to these three.
    ASSERT_TRUE(sim.waitForLogLine("DROP 01 04 00"));
    EXPECT_EQ(ReadModel(device), 1008);
    // The measurement request with its last CRC byte raised from D8 to D9.
    const uint8_t damaged[] = {0x01, 0x04, 0x00, 0x50, 0x00, 0x04, 0xF1, 0xD9};
    ASSERT_EQ(port->write(damaged, sizeof damaged), 8);
    ASSERT_TRUE(sim.waitForLogLine("DROP 01 04 00 50 00 04 F1 D9"));
    EXPECT_EQ(ReadModel(device), 1008);
    EXPECT_EQ(sim.requestCount(1, kReadHoldingRegisters), 2);
    EXPECT_EQ(sim.requestCount(1, kReadInputRegisters), 0);
}

// Three stray bytes and a valid 8-byte request go out in one write, so no silence separates them.
// The simulator has to find the frame that starts at offset 3 of the 11 bytes.
TEST(SimLine, RequestRightAfterGarbageIsFound) {
    SimProcess sim({"addr=1,model=1008"});
    SerialPortPtr port = openLine(sim);
    std::vector<uint8_t> burst = {0x01, 0x04, 0x00};
    std::array<uint8_t, 8> read{};
    BuildReadHoldingRegisters(read, 1, 0x01FA, 1);
    burst.insert(burst.end(), read.begin(), read.end());
    const std::vector<uint8_t> reply = exchangeRaw(*port, burst, 7);
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_TRUE(PassesReplyTest(reply));
    // The data starts at offset 3, after address, function and byte count. One register makes a
    // 7-byte reply: those three, two of data and two of CRC.
    EXPECT_EQ(WordAt(reply, 3), 1008);
}

TEST(SimLine, NoDeviceAtTheAddressMeansSilence) {
    SimProcess sim({"addr=1"});
    SerialPortPtr port = openLine(sim);
    DeviceContext absent = contextFor(port, 9);
    EXPECT_EQ(ReadModel(absent), kModelFailure);
    // The request is counted although nobody owns address 9, and the count of one also shows that
    // ReadModel does not ask again after a time-out.
    EXPECT_EQ(sim.requestCount(9), 1);
    for (const std::string& line : sim.logLines()) {
        EXPECT_FALSE(line.starts_with("TX")) << line;
    }
}

TEST(SimLine, ImmediateReaddressAnswersAtTheNewAddressAtOnce) {
    SimProcess sim({"addr=1,model=1008,readdress=immediate"});
    SerialPortPtr port = openLine(sim);
    DeviceContext old = contextFor(port, 1);
    DeviceContext moved = contextFor(port, 5);
    EXPECT_EQ(WriteDeviceAddress(old, 5), 0);
    EXPECT_EQ(ReadModel(moved), 1008);
    EXPECT_EQ(ReadModel(old), kModelFailure);
    // Zero wait: the line must be in the log already, since later requests have been handled after
    // the address write.
    EXPECT_TRUE(sim.waitForLogLine("ADDRESS 1 -> 5", 0ms));
}

// The new address is acknowledged at once but takes effect only when that very device restarts.
// Device 2 is there to show that its own restart leaves the pending address alone, and that it is
// itself unaffected when device 1 restarts.
TEST(SimLine, RestartReaddressWaitsForTheRestart) {
    SimProcess sim({"addr=1,model=1008", "addr=2,model=2018"});
    SerialPortPtr port = openLine(sim);
    DeviceContext old = contextFor(port, 1);
    DeviceContext moved = contextFor(port, 5);
    EXPECT_EQ(WriteDeviceAddress(old, 5), 0);
    EXPECT_EQ(ReadModel(old), 1008);
    EXPECT_EQ(ReadModel(moved), kModelFailure);

    sim.restart(2);  // another device: nothing changes for device 1
    EXPECT_EQ(ReadModel(old), 1008);

    sim.restart(1);
    EXPECT_EQ(ReadModel(moved), 1008);
    EXPECT_EQ(ReadModel(old), kModelFailure);
    DeviceContext other = contextFor(port, 2);
    EXPECT_EQ(ReadModel(other), 2018);
}

// Each setFault replaces the one before, and "none" brings back normal replies. The replies are
// read raw because the test is about their bytes, which ReadModel would reduce to a value or a
// failure.
TEST(SimLine, AFaultSetWhileRunningChangesTheDevicesLaterReplies) {
    SimProcess sim({"addr=1,model=1008", "addr=2,model=2018"});
    SerialPortPtr port = openLine(sim);
    DeviceContext device = contextFor(port, 1);
    std::array<uint8_t, 8> read{};
    BuildReadHoldingRegisters(read, 1, kModelRegister, 1);
    const std::vector<uint8_t> request(read.begin(), read.end());
    EXPECT_EQ(ReadModel(device), 1008);

    sim.setFault(1, "other-address");
    const std::vector<uint8_t> other = exchangeRaw(*port, request, 7);
    ASSERT_EQ(other.size(), 7u);
    // The reply comes from device 1 but carries the address of device 2, with a CRC that fits.
    // Only a check of the address can tell it from a good one.
    EXPECT_EQ(other[0], 2);
    EXPECT_TRUE(PassesReplyTest(other));
    DeviceContext second = contextFor(port, 2);
    EXPECT_EQ(ReadModel(second), 2018);  // only device 1 has it

    sim.setFault(1, "other-function");
    // The request was function 3; the reply names function 4 instead.
    EXPECT_EQ(exchangeRaw(*port, request, 7)[1], 0x04);
    sim.setFault(1, "silent");
    EXPECT_TRUE(exchangeRaw(*port, request, 7).empty());
    EXPECT_TRUE(sim.waitForLogLine("FAULT silent 1"));
    sim.setFault(1, "none");
    EXPECT_EQ(ReadModel(device), 1008);
}

// Register 0x00F0 holds the baud code, and byte 4 of the reply is the low byte of its value. A
// written code is acknowledged but reads back as the old one until the restart. The port stays at
// 9600 throughout and is still answered afterwards, so the code alone does not change the rate at
// which the simulated device listens.
TEST(SimLine, BaudCodeIsRememberedAndInUseAfterARestart) {
    SimProcess sim({"addr=1"});
    SerialPortPtr port = openLine(sim);
    DeviceContext device = contextFor(port, 1);
    std::array<uint8_t, 8> read{};
    BuildReadHoldingRegisters(read, 1, 0x00F0, 1);
    const std::vector<uint8_t> request(read.begin(), read.end());

    EXPECT_EQ(WriteBaudCode(device, 4), 0);
    EXPECT_EQ(exchangeRaw(*port, request, 7)[4], 3);  // still 9600
    sim.restart();
    const std::vector<uint8_t> reply = exchangeRaw(*port, request, 7);
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[4], 4);
    EXPECT_TRUE(sim.waitForLogLine("BAUD 1 code 4 (pending)", 0ms));
}

TEST(SimLine, SigusrOneRestartsEveryDevice) {
    SimProcess sim({"addr=1,model=1008", "addr=2,model=2018"});
    SerialPortPtr port = openLine(sim);
    DeviceContext one = contextFor(port, 1);
    DeviceContext two = contextFor(port, 2);
    EXPECT_EQ(WriteDeviceAddress(one, 7), 0);
    EXPECT_EQ(WriteDeviceAddress(two, 8), 0);
    // The signal is handled in the simulator's own time, so the log line has to be awaited before
    // the new addresses are asked.
    ASSERT_EQ(::kill(sim.pid(), SIGUSR1), 0);
    ASSERT_TRUE(sim.waitForLogLine("RESTART 1 all"));
    DeviceContext seven = contextFor(port, 7);
    DeviceContext eight = contextFor(port, 8);
    EXPECT_EQ(ReadModel(seven), 1008);
    EXPECT_EQ(ReadModel(eight), 2018);
}

// Changing the serial number stands for putting another device in the same place: the model and
// the neighbour at address 2 must stay as they were.
TEST(SimLine, SerialCommandSwapsTheDeviceAtAnAddress) {
    SimProcess sim({"addr=1,model=1008,serial=4321", "addr=2,serial=55"});
    SerialPortPtr port = openLine(sim);
    DeviceContext one = contextFor(port, 1);
    DeviceContext two = contextFor(port, 2);
    EXPECT_EQ(ReadSerialNumber(one), 4321);
    sim.setSerial(1, 9999);
    EXPECT_EQ(ReadSerialNumber(one), 9999);
    EXPECT_EQ(ReadModel(one), 1008);
    EXPECT_EQ(ReadSerialNumber(two), 55);
    // No device there: refused, and nothing changes.
    EXPECT_THROW(sim.setSerial(3, 1), std::runtime_error);
    EXPECT_TRUE(sim.waitForLogLine("ERROR bad serial command: serial 3 1"));
}

// As a calibrator would: the device reads what is applied from then on, the
// other devices go on as they were; a bad command changes nothing.
TEST(SimLine, PressureCommandSetsWhatTheDeviceReads) {
    SimProcess sim({"addr=1,lower=0,upper=1600", "addr=2,behaviour=fixed,pressure=5"});
    SerialPortPtr port = openLine(sim);
    DeviceContext one = contextFor(port, 1);
    DeviceContext two = contextFor(port, 2);
    // Covers both ends of the span, a value between them, and -3.5, which lies below the lower
    // limit and must still be read as applied. Being last, -3.5 is also the value the bad commands
    // below must leave in place.
    for (const float kPa : {0.0f, 400.0f, 1600.0f, -3.5f}) {
        sim.setPressure(1, kPa);
        for (int i = 0; i < 3; ++i) {
            const MeasurementResult m = ReadMeasurement(one);
            ASSERT_EQ(m.outcome, MeasurementResult::Outcome::Values);
            // The noise is allowed a ten-thousandth of the span of 1600, plus a little for
            // rounding: 0.161 in all.
            EXPECT_NEAR(m.pressure, kPa, 0.0001 * 1600 + 1e-3);
        }
        // Compared exactly, since device 2 has a fixed pressure and nothing was applied to it.
        EXPECT_EQ(ReadMeasurement(two).pressure, 5.0f);
    }
    // In turn: an address with no device, a word for a number, a missing value, address 0, and
    // "nan", which number parsers commonly accept and which must be refused all the same.
    for (const char* bad :
         {"pressure 3 10", "pressure 1 ten", "pressure 1", "pressure 0 1", "pressure 1 nan"}) {
        EXPECT_NO_THROW(sim.command(bad, std::string("ERROR bad pressure command: ") + bad));
    }
    EXPECT_NEAR(ReadMeasurement(one).pressure, -3.5f, 0.0001 * 1600 + 1e-3);
    // An empty optional takes the applied pressure away, and the device returns to its own drift.
    sim.setPressure(1, std::nullopt);
    const MeasurementResult own = ReadMeasurement(one);
    // Its own drift stays well inside the span, far from -3.5.
    EXPECT_GT(own.pressure, 100.0f);
}

// Each round opens the line anew and must get a proper model reading, even though the client
// before it left with a reply unread.
TEST(SimLine, ClientsMayComeAndGo) {
    SimProcess sim({"addr=1,model=1008"});
    for (int k = 0; k < 3; ++k) {
        SerialPortPtr port = openLine(sim);
        DeviceContext device = contextFor(port, 1);
        EXPECT_EQ(ReadModel(device), 1008) << "client " << k;
        // Leaves without reading the reply to its last request.
        const uint8_t probe[] = {0x01, 0x11, 0xC0, 0x2C};
        port->write(probe, sizeof probe);
        // One probe is sent per round, so the total after round k is k + 1. Waiting for it makes
        // sure the request arrived before the port is closed.
        ASSERT_TRUE(sim.waitForRequests(1, kReportServerId, k + 1));
        ASSERT_TRUE(sim.waitForLogLine("TX 01 11"));
        port->close();
    }
}

// With echo on, the client reads back its own 8 bytes and then the 7-byte reply, 15 in all. The
// first 13 are compared literally; the reply's CRC is left to PassesReplyTest, which gets the
// bytes from offset 8 on.
TEST(SimLine, EchoComesBeforeTheReply) {
    SimProcess sim({"addr=1,model=1008"}, {.echo = true});
    SerialPortPtr port = openLine(sim);
    const std::vector<uint8_t> request = {0x01, 0x03, 0x01, 0xFA, 0x00, 0x01, 0xA5, 0xC7};
    std::vector<uint8_t> expected = request;
    const std::vector<uint8_t> reply = {0x01, 0x03, 0x02, 0x03, 0xF0};
    expected.insert(expected.end(), reply.begin(), reply.end());
    const std::vector<uint8_t> got = exchangeRaw(*port, request, 15);
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 13), expected);
    EXPECT_TRUE(PassesReplyTest(std::span(got).subspan(8)));
}

// Paced, a request counts as arrived only after its own wire time from its
// first byte: at 300 bit/s 8 bytes take 267 ms, the 7-byte reply 233 ms more.
TEST(SimLine, PacedReplyWaitsForTheRequestsWireTime) {
    SimProcess sim({"addr=1,model=1008"}, {.baud = 300, .pace = true});
    // Opened directly, so that poll can report the moment the first byte arrives. O_NOCTTY keeps
    // the pseudo-terminal from becoming the test's controlling terminal.
    const int fd = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const uint8_t request[] = {0x01, 0x03, 0x01, 0xFA, 0x00, 0x01, 0xA5, 0xC7};
    // Taken before the write, so the measured time can only be longer than the line's own, never
    // shorter.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, request, sizeof request), 8);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    const auto firstByte = std::chrono::steady_clock::now() - start;
    // A character takes 10 bits, or 33 ms at 300 bit/s, which makes 300 ms the earliest possible
    // arrival. The bound of 600 ms leaves room for scheduling.
    EXPECT_GE(firstByte, 267ms + 33ms);  // the request, then the reply's first character
    EXPECT_LT(firstByte, 600ms);
    ::close(fd);
}

TEST(SimLine, UnpluggedLineHangsUpAndComesBackAtItsLink) {
    SimProcess sim({"addr=1,model=1008"}, {.link = true});
    SerialPortPtr port = openLine(sim);
    DeviceContext device = contextFor(port, 1);
    EXPECT_EQ(ReadModel(device), 1008);
    sim.unplug();
    struct stat st {};
    // lstat looks at the link itself. stat would also fail on a link left dangling, and so could
    // not show that it was removed.
    EXPECT_NE(::lstat(sim.port().c_str(), &st), 0);  // the link went with the line
    EXPECT_EQ(ReadModel(device), kModelFailure);
    EXPECT_TRUE(port->lost());
    sim.replug();
    // The old port stays lost after the line returns. A new one has to be opened at the same path
    // and put into the context, which still holds the old one.
    port = openLine(sim);
    device.port = port;
    EXPECT_EQ(ReadModel(device), 1008);
}

TEST(SimLine, DelayedReplyComesAfterTheDelay) {
    SimProcess sim({"addr=1,behaviour=delay,delay=150"});
    SerialPortPtr port = openLine(sim);
    DeviceContext device = contextFor(port, 1);
    const auto start = std::chrono::steady_clock::now();
    // No model is set here, so 1008 is the simulator's default. The value also shows that the
    // delay stays within the time-out of a normal read.
    EXPECT_EQ(ReadModel(device), 1008);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST(SimLine, LinkIsMadeAndRemovedOnExit) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it has
    // made.
    char dir[] = "/tmp/vorn-link-test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/line";
    {
        // The inner block ends the simulator before the link is looked for again; its removal is
        // part of the exit under test.
        SimProcess sim({"addr=1"}, {.extraArgs = {"--link", link}});
        char target[256] = {};
        // readlink adds no terminator. The zeroed buffer and the one byte held back keep the
        // target a proper string.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim.port());
        SerialPortPtr port = OpenSerialPort(9600, link, 8, 0, 0);
        DeviceContext device = contextFor(port, 1);
        EXPECT_EQ(ReadModel(device), 1008);
    }
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    ::rmdir(dir);
}

ProgramRun runSim(const std::vector<std::string>& args) {
    return runProgram(SimProcess::executable(), args);
}

// One refused call: the arguments after the program name, and a piece of text that the error must
// contain.
struct BadCommandLine {
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const BadCommandLine& c, std::ostream* os) {
    for (const std::string& a : c.args) {
        *os << a << ' ';
    }
}

class SimCommandLine : public testing::TestWithParam<BadCommandLine> {};

// The contract for scripts: status 2, nothing on stdout, and exactly one line on stderr that
// starts with the program's name and names the trouble.
TEST_P(SimCommandLine, RefusesWithOneLineAndStatusTwo) {
    const ProgramRun run = runSim(GetParam().args);
    const std::string& text = run.err;
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(text.starts_with("vorn-sim: ")) << text;
    EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
}

// The cases range from a bad setup key to a path that cannot be used. "/" exists and is no
// symbolic link, so --link must refuse it rather than replace it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimCommandLine,
    testing::Values(BadCommandLine{{"--device", "addr=1,colour=red"}, "unknown key 'colour'"},
                    BadCommandLine{{"--device", "addr=1,behaviour=loud"}, "unknown behaviour"},
                    BadCommandLine{{}, "no --device"},
                    BadCommandLine{{"--device", "addr=1", "--speed", "9600"}, "unknown option"},
                    BadCommandLine{{"--device", "addr=1", "--baud", "x"}, "--baud x"},
                    BadCommandLine{{"--device", "addr=1", "--device", "addr=1"}, "address 1"},
                    BadCommandLine{{"--link", "/", "--device", "addr=1"}, "not a symbolic link"},
                    BadCommandLine{{"--log", "/nonexistent/dir/log", "--device", "addr=1"},
                                   "--log /nonexistent/dir/log"}));

// Help that was asked for is a success, so it goes to stdout with status 0 and leaves stderr
// empty, the reverse of a refused command line.
TEST(SimCommandLine, HelpGoesToStdout) {
    const ProgramRun run = runSim({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_TRUE(run.out.starts_with("usage: vorn-sim")) << run.out;
    EXPECT_NE(run.out.find("--device SETUP"), std::string::npos);
}

}  // namespace

namespace {

// A device answers only while the client's side of the line is set to its
// rate, as a real one hears only noise at any other: the line's --baud
// unless it names its own.
TEST(SimLine, ADeviceAnswersAtItsOwnRateOnly) {
    const std::vector<uint8_t> identify{0x01, 0x11, 0xC0, 0x2C};
    const struct {
        uint32_t lineBaud;
        const char* device;
        uint32_t answersAt;
    } rows[] = {{9600, "addr=1,id=A", 9600},
                {19200, "addr=1,id=A", 19200},
                {9600, "addr=1,id=A,baud=2400", 2400}};
    // Three setups asked at three rates make nine exchanges, of which exactly three may be
    // answered. In the last row the device's own 2400 overrides the line's 9600, so asking at the
    // line's rate gets silence.
    for (const auto& row : rows) {
        SimProcess sim({row.device}, {.baud = row.lineBaud});
        for (const uint32_t rate : {2400u, 9600u, 19200u}) {
            const SerialPortPtr port = OpenSerialPort(rate, sim.port(), 8, 0, 0);
            ASSERT_TRUE(port);
            // Room for 16 bytes is ample: with the one-letter id the reply is 6 bytes long.
            const std::vector<uint8_t> reply = exchangeRaw(*port, identify, 16);
            EXPECT_EQ(!reply.empty(), rate == row.answersAt)
                << row.device << " on a line of " << row.lineBaud << ", asked at " << rate;
        }
    }
}

}  // namespace

namespace {

// A complete 8-byte frame with its CRC, ready to be joined to another one in a single write.
std::vector<uint8_t> modelRequest(uint8_t address) {
    std::vector<uint8_t> request(8);
    BuildReadHoldingRegisters(request, address, kModelRegister, 1);
    return request;
}

// The log lines that start with `prefix`.
std::vector<std::string> linesStartingWith(const SimProcess& sim, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : sim.logLines()) {
        if (line.starts_with(prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

// A master that writes its next request at once, with no silence before it:
// two requests in one write reach the line as one run of bytes.
TEST(SimGaps, ARequestWithNoSilenceBeforeItIsToldAndAnsweredByDefault) {
    // Two devices, so that each reply can be told by its address: the second starts at offset 7
    // and has its model at offset 10.
    SimProcess sim({"addr=1,model=1008", "addr=2,model=1016"}, {.pace = true});
    SerialPortPtr port = openLine(sim);
    std::vector<uint8_t> both = modelRequest(1);
    const std::vector<uint8_t> second = modelRequest(2);
    both.insert(both.end(), second.begin(), second.end());
    const std::vector<uint8_t> replies = exchangeRaw(*port, both, 14);
    ASSERT_EQ(replies.size(), 14u);
    EXPECT_EQ(WordAt(replies, 3), 1008);
    EXPECT_EQ(replies[7], 2);
    EXPECT_EQ(WordAt(replies, 10), 1016);
    ASSERT_TRUE(sim.waitForLogLine("EARLY 1 2 "));
    const std::vector<std::string> early = linesStartingWith(sim, "EARLY ");
    // Only the second request lacks a silence before it, so there is one EARLY line. Without
    // --strict-gaps it is a remark, and the request is still answered.
    ASSERT_EQ(early.size(), 1u);
    EXPECT_FALSE(early[0].ends_with("ignored")) << early[0];
}

// Same bytes as in the test above, but with --strict-gaps the second request is lost and its EARLY
// line ends in "ignored". The line must recover: after a silence, device 2 answers again and no
// further EARLY line appears.
TEST(SimGaps, StrictlyARequestWithNoSilenceBeforeItRunsOnAndIsNotAnswered) {
    SimProcess sim({"addr=1,model=1008", "addr=2,model=1016"},
                   {.pace = true, .extraArgs = {"--strict-gaps"}});
    SerialPortPtr port = openLine(sim);
    std::vector<uint8_t> both = modelRequest(1);
    const std::vector<uint8_t> second = modelRequest(2);
    both.insert(both.end(), second.begin(), second.end());
    const std::vector<uint8_t> replies = exchangeRaw(*port, both, 14);
    // Up to 14 bytes are asked for, so a second reply would show up here as a longer result.
    ASSERT_EQ(replies.size(), 7u) << "only the first request is answered";
    EXPECT_EQ(WordAt(replies, 3), 1008);
    ASSERT_TRUE(sim.waitForLogLine("EARLY 1 2 "));
    EXPECT_TRUE(linesStartingWith(sim, "EARLY 1 2 ").at(0).ends_with(" ignored"));
    // Asked again after a silence, the device hears it.
    DeviceContext device = contextFor(port, 2);
    EXPECT_EQ(ReadModel(device), 1016);
    EXPECT_EQ(linesStartingWith(sim, "TX 02 ").size(), 1u);
    EXPECT_EQ(linesStartingWith(sim, "EARLY ").size(), 1u);
}

struct StrictLineCase {
    const char* name;
    uint32_t baud;
    bool pace;
    // In the port's own coding: 0 is none and 2 is even. The simulator has to be given the
    // matching --parity option.
    uint8_t parity;
};

void PrintTo(const StrictLineCase& c, std::ostream* os) {
    *os << c.name;
}

class SimStrictGaps : public testing::TestWithParam<StrictLineCase> {};

// Our own transactions keep the silence, so a device that hears only
// well-spaced requests answers every one of them.
TEST_P(SimStrictGaps, OurTransactionsAreAlwaysAnswered) {
    const StrictLineCase& c = GetParam();
    std::vector<std::string> args{"--strict-gaps"};
    // Both ends must agree on parity, so the simulator is switched along with the port opened
    // below.
    if (c.parity == 2) {
        args.insert(args.end(), {"--parity", "even"});
    }
    SimProcess sim({"addr=1,model=1008", "addr=2,model=1016", "addr=3,model=1008"},
                   {.baud = c.baud, .pace = c.pace, .extraArgs = args});
    const SerialPortPtr port = OpenSerialPort(c.baud, sim.port(), 8, c.parity, 0);
    int answered = 0;
    for (int round = 0; round < 5; ++round) {
        for (uint8_t address = 1; address <= 3; ++address) {
            DeviceContext device = contextFor(port, address);
            // Each comparison adds 0 or 1, so one lost reply lowers the sum without stopping the
            // run.
            answered += ReadModel(device) != kModelFailure;
            answered += ReadMeasurement(device).outcome == MeasurementResult::Outcome::Values;
        }
    }
    // 5 rounds of 3 addresses with 2 reads each. The next device is asked straight after the last
    // reply, which is where a missing silence would show.
    EXPECT_EQ(answered, 30);
    // An EARLY line would mean that a transaction started too soon. The message after it is
    // evaluated only on failure, when the list has a first element.
    EXPECT_TRUE(linesStartingWith(sim, "EARLY ").empty())
        << linesStartingWith(sim, "EARLY ").front();
}

// Paced lines at three rates, one of them with even parity, and a fast unpaced line, where the
// simulator does not hold bytes back to their wire time.
INSTANTIATE_TEST_SUITE_P(Lines, SimStrictGaps,
                         testing::Values(StrictLineCase{"Paced9600", 9600, true, 0},
                                         StrictLineCase{"Paced19200Even", 19200, true, 2},
                                         StrictLineCase{"Paced38400", 38400, true, 0},
                                         StrictLineCase{"Unpaced115200", 115200, false, 0}),
                         [](const testing::TestParamInfo<StrictLineCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
