// Lines behind a Modbus TCP gateway and an RFC 2217 server: vorn-sim
// serving its line as each, on loopback.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line/PortReopener.h"
#include "link/DeviceIdentity.h"
#include "link/ModbusFrame.h"
#include "link/ModbusTcpPort.h"
#include "link/RegisterMap.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "support/DeviceReads.h"
#include "support/SimProcess.h"

namespace {

// Each test runs a simulator with its own line of devices, opens the address it gives with
// OpenSerialPort and reads devices through that port as if they were wired locally. What the
// client gets is then checked against the settings below, and what reached the devices against the
// simulator's request list and log. Tests that need a fault send the simulator a command or stall
// or unplug it first, then poll. The MbapFrame tests need no simulator and check the frame
// conversion on fixed bytes.
const std::vector<std::string> kThree{
    "addr=1,model=1008,serial=1001,behaviour=fixed,temperature=21.5,pressure=100.5",
    "addr=7,model=1008,serial=1007,id=ABCD",
    "addr=30,model=1016,serial=1030",
    "addr=40,behaviour=silent",
};
const LineSettings kLine{9600, 8, 0, 0};

// droppedReplies() is reached through the concrete type, so the port is cast down. A port of
// another kind throws with its name instead of giving a null to follow. The reference borrows from
// the port, so the caller must keep its SerialPortPtr alive.
ModbusTcpPort& gatewayOf(const SerialPortPtr& port) {
    auto* gateway = dynamic_cast<ModbusTcpPort*>(port.get());
    if (!gateway) {
        throw std::runtime_error("not a Modbus TCP port: " + port->name());
    }
    return *gateway;
}

// GoogleTest builds the fixture anew for each test, so request counts, log lines and commands such
// as "nopath 30" don't carry over from one test to another.
class Gateway : public testing::Test {
  protected:
    SimProcess sim{kThree, {.serve = true, .serveScheme = "modbus-tcp"}};
};

TEST(MbapFrame, AnRtuRequestBecomesMbapAndAReplyComesBackWithItsCrc) {
    // Read input registers 0x50..0x53 of device 1: 01 04 00 50 00 04 F1 D8.
    const std::array<uint8_t, 8> rtu{0x01, 0x04, 0x00, 0x50, 0x00, 0x04, 0xF1, 0xD8};
    // The transaction id 0x1234 goes first, then protocol 0 and length 6, which counts the unit id
    // and the five bytes after it. The CRC F1 D8 is left out, so 8 RTU bytes become 8 - 2 + 6 =
    // 12.
    EXPECT_EQ(MbapFromRtu(rtu, 0x1234), (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00, 0x00, 0x06,
                                                              0x01, 0x04, 0x00, 0x50, 0x00, 0x04}));
    const std::array<uint8_t, 5> pdu{0x04, 0x00, 0x50, 0x00, 0x04};
    // The PDU holds neither address nor CRC, so equality with the RTU frame shows that both were
    // put back, F1 D8 having been computed.
    EXPECT_EQ(RtuFromPdu(0x01, pdu), std::vector<uint8_t>(rtu.begin(), rtu.end()));
    EXPECT_TRUE(MbapFromRtu(std::span(rtu).first(3), 1).empty()) << "no function code";
}

TEST(MbapFrame, OnlyProtocolZeroWithAPduIsAFrame) {
    struct Case {
        std::vector<uint8_t> header;
        bool plausible;
    };
    // The length field includes the unit id. Length 1 therefore means an empty PDU, and 254 is the
    // unit id plus the largest PDU of 253 bytes.
    const Case cases[] = {
        {{0, 1, 0, 0, 0, 6, 1}, true},   {{0, 1, 0, 1, 0, 6, 1}, false},  // another protocol
        {{0, 1, 0, 0, 0, 1, 1}, false},  // a unit id and nothing after it
        {{0, 1, 0, 0, 0, 254, 1}, true}, {{0, 1, 0, 0, 0, 255, 1}, false},  // longer than any PDU
    };
    for (const Case& c : cases) {
        // Parsing only splits the fields, so it succeeds for the bad rows too; PlausibleMbap is
        // what turns them down.
        const std::optional<MbapHeader> header = ParseMbapHeader(c.header);
        ASSERT_TRUE(header);
        EXPECT_EQ(PlausibleMbap(*header), c.plausible)
            << int{c.header[3]} << " " << int{c.header[5]};
    }
    // Six bytes stop short of the unit id, the seventh byte of the header, so there is nothing to
    // parse.
    EXPECT_FALSE(ParseMbapHeader(std::vector<uint8_t>{0, 1, 0, 0, 0, 6}));
}

TEST_F(Gateway, PollsSeveralDevicesAsOnALocalLine) {
    ASSERT_TRUE(sim.port().starts_with("modbus-tcp://127.0.0.1:")) << sim.port();
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    EXPECT_EQ(port->name(), sim.port());
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(serialOf(port, 1), 1001);
        EXPECT_EQ(serialOf(port, 7), 1007);
        EXPECT_EQ(serialOf(port, 30), 1030);
        DeviceContext fixed = contextFor(port, 1);
        const MeasurementReading m = ReadMeasurementDetailed(fixed);
        ASSERT_EQ(m.event.outcome, LineOutcome::Answered);
        EXPECT_FLOAT_EQ(m.temperature, 21.5f);
        EXPECT_FLOAT_EQ(m.pressure, 100.5f);
    }
    // The devices got the RTU frames a local master would have sent.
    EXPECT_EQ(sim.requestCount(30, 0x03), 4);
    const std::vector<std::vector<uint8_t>> requests = sim.requests();
    ASSERT_FALSE(requests.empty());
    // The first request on the line comes from serialOf(port, 1), which reads the model register
    // before the serial number. The 8 bytes compared include the CRC, which the TCP side never
    // carried.
    std::array<uint8_t, 8> model{};
    BuildReadHoldingRegisters(model, 1, kModelRegister, 1);
    EXPECT_EQ(requests.front(), std::vector<uint8_t>(model.begin(), model.end()));
    // The text is the address followed by the id in brackets, here the id=ABCD that device 7 was
    // given.
    const ProbeResult probe = ProbeDevice(*port, 7);
    EXPECT_EQ(probe.outcome, ProbeResult::Outcome::Identified);
    EXPECT_EQ(probe.text, "7 (ABCD)");
    EXPECT_EQ(gatewayOf(port).droppedReplies(), 0u);
    EXPECT_TRUE(port->isOpen());
    EXPECT_FALSE(port->lost());
}

TEST_F(Gateway, TwoMastersEachGetOnlyTheirOwnReplies) {
    const SerialPortPtr first = OpenSerialPort(sim.port(), kLine);
    const SerialPortPtr second = OpenSerialPort(sim.port(), kLine);
    struct Master {
        SerialPortPtr port;
        std::vector<uint8_t> devices;
        int wrong = 0;
        int right = 0;
    };
    // Two devices of their own, and device 1 both ask.
    std::array<Master, 2> masters{Master{first, {7, 1}}, Master{second, {30, 1}}};
    // Results are counted, not asserted, inside the threads. Each thread writes to its own Master,
    // so no lock is needed, and the counts are read only after join().
    auto poll = [](Master& master) {
        for (int round = 0; round < 15; ++round) {
            for (const uint8_t address : master.devices) {
                DeviceContext context = contextFor(master.port, address);
                // Both masters ask device 1 for the same fixed values, so its replies look alike
                // to either. Devices 7 and 30 tell the masters apart: their serials are 1000 +
                // address, so a swapped reply counts as wrong.
                if (address == 1) {
                    const MeasurementReading m = ReadMeasurementDetailed(context);
                    const bool mine = m.event.outcome == LineOutcome::Answered &&
                                      m.temperature == 21.5f && m.pressure == 100.5f;
                    (mine ? master.right : master.wrong)++;
                } else {
                    const uint16_t serial = ReadSerialNumber(context);
                    (serial == 1000 + address ? master.right : master.wrong)++;
                }
            }
        }
    };
    std::thread other([&] { poll(masters[1]); });
    poll(masters[0]);
    other.join();
    for (const Master& master : masters) {
        EXPECT_EQ(master.wrong, 0);
        // 15 rounds of two devices give 30 good readings for each master, and half of them are
        // device 1's, which makes 30 requests to it from both.
        EXPECT_EQ(master.right, 30);
        EXPECT_EQ(gatewayOf(master.port).droppedReplies(), 0u);
    }
    // Both were served at once by the one gateway, which kept the line's
    // silence between one's reply and the other's request.
    EXPECT_EQ(sim.requestCount(1, 0x04), 30);
    for (const std::string& line : sim.logLines()) {
        EXPECT_FALSE(line.starts_with("EARLY")) << line;
    }
}

TEST_F(Gateway, AStaleReplyIsDroppedAndCountedNeverTaken) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    // One exchange has to finish first, so that the gateway has a reply of device 7 to repeat.
    ASSERT_EQ(serialOf(port, 7), 1007);
    ASSERT_EQ(gatewayOf(port).droppedReplies(), 0u);
    // The gateway sends 7's reply again, late, before 30's.
    sim.command("stale", "GATEWAY stale");
    DeviceContext context = contextFor(port, 30);
    EXPECT_EQ(ReadSerialNumber(context), 1030);
    EXPECT_TRUE(sim.waitForLogLine("STALE "));
    EXPECT_EQ(gatewayOf(port).droppedReplies(), 1u);
    // Nothing is left over for the next exchange either.
    EXPECT_EQ(serialOf(port, 1), 1001);
    // The count still stands at 1, so the repeated reply was consumed once and the exchange after
    // it met nothing old.
    EXPECT_EQ(gatewayOf(port).droppedReplies(), 1u);
}

TEST_F(Gateway, ItsExceptionsAreOutcomesOfTheirOwn) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    sim.command("nopath 30", "GATEWAY nopath 30");
    struct Case {
        uint8_t address;
        LineOutcome outcome;
        uint8_t code;
    };
    // Devices 40 and 41 look the same to the client: the gateway answers with 0x0B in both cases,
    // whether a device keeps silent or doesn't exist.
    const Case cases[] = {
        {40, LineOutcome::GatewayNoAnswer, 0x0B},  // silent
        {41, LineOutcome::GatewayNoAnswer, 0x0B},  // nobody there
        {30, LineOutcome::GatewayNoPath, 0x0A},
        {1, LineOutcome::Answered, 0},
    };
    for (const Case& c : cases) {
        DeviceContext context = contextFor(port, c.address);
        const MeasurementReading m = ReadMeasurementDetailed(context);
        EXPECT_EQ(m.event.outcome, c.outcome) << int{c.address};
        EXPECT_EQ(m.event.exceptionCode, c.code) << int{c.address};
        // In this table each nonzero code comes from the gateway and not from a device, so
        // silent() must be true exactly for those rows.
        EXPECT_EQ(silent(m.event.outcome), c.code != 0) << int{c.address};
    }
    // A probe the gateway answers for finds no device there.
    const ProbeResult probe = ProbeDevice(*port, 40);
    // The probe folds the gateway's answer into NoAnswer, but keeps 0x0B, so the reason is still
    // there for the caller.
    EXPECT_EQ(probe.outcome, ProbeResult::Outcome::NoAnswer);
    EXPECT_EQ(probe.text, "Error");
    EXPECT_EQ(probe.exceptionCode, 0x0B);
}

TEST_F(Gateway, ARefusedFunction17SaysSo) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    sim.command("refuse17", "GATEWAY refuse17");
    const ProbeResult probe = ProbeDevice(*port, 7);
    // Code 0x01 is Modbus for an illegal function. Device 7 has the id ABCD, but with function 17
    // refused the brackets stay empty.
    EXPECT_EQ(probe.exceptionCode, 0x01);
    EXPECT_EQ(probe.text, "7 ()");
    // The registers still come through.
    EXPECT_EQ(serialOf(port, 7), 1007);
}

TEST_F(Gateway, BroadcastExpectsNoReplyAndTheRateIsTheGateways) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    // Asking for the rate the port was opened with succeeds because nothing has to change. Any
    // other rate can't be passed on over Modbus TCP, so the call must say no.
    EXPECT_TRUE(port->setBaudRate(9600));
    EXPECT_FALSE(port->setBaudRate(19200));
    std::array<uint8_t, 11> broadcast{};
    // The frame uses function 0x10 even for one register: address, function, two bytes of
    // register, two of count, a byte count, two of value and two of CRC make 11.
    ASSERT_EQ(BuildWriteSingleRegister(broadcast, 0, kBaudCodeRegister, 3), broadcast.size());
    // The result counts the caller's RTU bytes, not the bytes of the Modbus TCP frame that carries
    // them.
    EXPECT_EQ(port->write(broadcast.data(), broadcast.size()), 11);
    // The log shows that the broadcast reached the line. The poll after it must not wait for, or
    // trip over, a reply to address 0.
    ASSERT_TRUE(sim.waitForLogLine("RX 00 10"));
    EXPECT_EQ(serialOf(port, 7), 1007);
    EXPECT_EQ(gatewayOf(port).droppedReplies(), 0u);
}

TEST_F(Gateway, ARestartedGatewayIsConnectedAgainWhilePolling) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    PortReopener reopener(port->name(), port->lineSettings());
    ASSERT_EQ(serialOf(port, 1), 1001);
    sim.unplug();
    // The loss comes to light in an exchange, so a failed read precedes the check of lost().
    EXPECT_FALSE(serialOf(port, 1));
    ASSERT_TRUE(port->lost());
    reopener.portLost();
    EXPECT_EQ(reopener.lookAgain().state, PortReopener::State::Away);
    sim.replug();
    const PortReopener::Look back = reopener.lookAgain();
    ASSERT_EQ(back.state, PortReopener::State::Open);
    // Polling goes on through back.port; the old port object isn't revived.
    EXPECT_EQ(serialOf(back.port, 30), 1030);
}

TEST_F(Gateway, AStalledGatewayIsSilenceAndCloseWakesTheRead) {
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    // A stall leaves the connection up and only holds back answers, unlike unplug(), so the port
    // must stay open and not count as lost.
    sim.stall();
    EXPECT_FALSE(serialOf(port, 7));
    EXPECT_TRUE(port->isOpen());
    EXPECT_FALSE(port->lost());
    sim.unstall();
    // The stalled requests are answered late: dropped, never taken.
    EXPECT_EQ(serialOf(port, 30), 1030);
    port->close();
    uint8_t byte = 0;
    EXPECT_EQ(port->read(&byte, 1), -1);
    EXPECT_FALSE(port->purge());
}

// --- vorn-sim as an RFC 2217 server ---

TEST(Rfc2217Server, TheRateTheClientSetsIsTheLines) {
    SimProcess sim(kThree, {.serve = true, .serveScheme = "rfc2217"});
    ASSERT_TRUE(sim.port().starts_with("rfc2217://127.0.0.1:")) << sim.port();
    const SerialPortPtr port = OpenSerialPort(sim.port(), LineSettings{19200, 8, 0, 0});
    // The rate change is seen in the log before polling, so the failed read below is due to the
    // wrong rate and not to one still on its way.
    ASSERT_TRUE(sim.waitForLogLine("RATE 19200"));
    // The devices are at 9600: at 19200 they hear noise.
    EXPECT_FALSE(serialOf(port, 7));
    // Unlike the Modbus TCP gateway, RFC 2217 carries the rate to the far side, so a change
    // succeeds here.
    ASSERT_TRUE(port->setBaudRate(9600));
    ASSERT_TRUE(sim.waitForLogLine("RATE 9600"));
    EXPECT_EQ(serialOf(port, 7), 1007);
    EXPECT_EQ(serialOf(port, 30), 1030);
    DeviceContext fixed = contextFor(port, 1);
    EXPECT_EQ(ReadMeasurementDetailed(fixed).event.outcome, LineOutcome::Answered);
}

TEST(Rfc2217Server, DataThatHolds0xFFComesThroughWhole) {
    SimProcess sim({"addr=1,serial=65535"}, {.serve = true, .serveScheme = "rfc2217"});
    const SerialPortPtr port = OpenSerialPort(sim.port(), kLine);
    // 65535 is FF FF, and 0xFF starts a Telnet command. Each such byte travels doubled and must be
    // made single again, or the reply's length and CRC would no longer fit.
    EXPECT_EQ(serialOf(port, 1), 65535);
    EXPECT_TRUE(sim.waitForLogLine("TX 01 03 02 FF FF"));
}

}  // namespace
