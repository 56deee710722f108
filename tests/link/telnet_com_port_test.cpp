// The RFC 2217 client's bytes on the wire and its reading of the server's,
// without a connection.
#include "link/TelnetComPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Setting = TelnetComPort::Setting;

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

Bytes feed(TelnetComPort& t, const Bytes& in, Bytes* reply = nullptr) {
    Bytes data;
    Bytes answer;
    t.feed(in, data, answer);
    if (reply) {
        *reply = answer;
    }
    return data;
}

TEST(TelnetComPort, OpeningAsksForBinaryBothWaysAndOffersComPortControl) {
    EXPECT_EQ(TelnetComPort::opening(),
              (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 44}));
}

TEST(TelnetComPort, LineSettingsAreTheFourRequestsWithTheRfcCodes) {
    // 19200 bit/s, 7 bits, even parity, 2 stop bits.
    EXPECT_EQ(TelnetComPort::lineRequests(LineSettings{19200, 7, 2, 2}),
              (Bytes{IAC, SB, 44, 1, 0x00, 0x00, 0x4B, 0x00, IAC, SE,  //
                     IAC, SB, 44, 2, 7,    IAC,  SE,                   //
                     IAC, SB, 44, 3, 3,    IAC,  SE,                   //
                     IAC, SB, 44, 4, 2,    IAC,  SE}));
    // Mark parity and 1.5 stop bits, and the default size and rate.
    EXPECT_EQ(TelnetComPort::lineRequests(LineSettings{0, 0, 3, 1}),
              (Bytes{IAC, SB, 44, 1, 0x00, 0x00, 0x04, 0xB0, IAC, SE,  //
                     IAC, SB, 44, 2, 8,    IAC,  SE,                   //
                     IAC, SB, 44, 3, 4,    IAC,  SE,                   //
                     IAC, SB, 44, 4, 3,    IAC,  SE}));
}

TEST(TelnetComPort, A0xFFInsideASettingIsDoubled) {
    // 0x0000FFFF bit/s: two value bytes are IAC.
    EXPECT_EQ(TelnetComPort::request(Setting::BaudRate, 0xFFFF),
              (Bytes{IAC, SB, 44, 1, 0, 0, IAC, IAC, IAC, IAC, IAC, SE}));
}

TEST(TelnetComPort, DataIsEscapedAndUnescaped) {
    Bytes out;
    TelnetComPort::escape(Bytes{0x01, 0xFF, 0x03, 0xFF, 0xFF}, out);
    EXPECT_EQ(out, (Bytes{0x01, IAC, IAC, 0x03, IAC, IAC, IAC, IAC}));

    TelnetComPort t;
    EXPECT_EQ(feed(t, out), (Bytes{0x01, 0xFF, 0x03, 0xFF, 0xFF}));
}

TEST(TelnetComPort, AnIacSplitAcrossReadsIsStillOneDataByte) {
    TelnetComPort t;
    EXPECT_EQ(feed(t, {0x11, IAC}), (Bytes{0x11}));
    EXPECT_EQ(feed(t, {IAC, 0x22}), (Bytes{0xFF, 0x22}));
}

TEST(TelnetComPort, ServerAnswersAreCountedWithTheirValues) {
    TelnetComPort t;
    const Bytes in{0x01, IAC, SB,  44, 101, 0x00, 0x00, 0x25, 0x80, IAC, SE,   0x02, IAC,
                   SB,   44,  103, 3,  IAC, SE,   IAC,  SB,   44,   106, 0x60, IAC,  SE};
    EXPECT_EQ(feed(t, in), (Bytes{0x01, 0x02}));
    EXPECT_EQ(t.answers(Setting::BaudRate), 1u);
    EXPECT_EQ(t.answer(Setting::BaudRate), 9600u);
    EXPECT_EQ(t.answers(Setting::Parity), 1u);
    EXPECT_EQ(t.answer(Setting::Parity), 3u);
    EXPECT_EQ(t.answers(Setting::DataSize), 0u);  // the line-state notice is no answer
    // A rate with an escaped 0xFF in it.
    feed(t, {IAC, SB, 44, 101, 0x00, 0x00, IAC, IAC, 0x00, IAC, SE});
    EXPECT_EQ(t.answers(Setting::BaudRate), 2u);
    EXPECT_EQ(t.answer(Setting::BaudRate), 0xFF00u);
}

TEST(TelnetComPort, NegotiationIsAnsweredOnceAndNeverLoops) {
    TelnetComPort t;
    Bytes reply;
    // Agreements to what the opening asked for need no answer.
    feed(t, {IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 44}, &reply);
    EXPECT_EQ(reply, Bytes{});
    EXPECT_EQ(t.comPortAccepted(), true);
    // Echo and anything else are refused, each once.
    feed(t, {IAC, WILL, 1, IAC, DO, 24, IAC, WILL, 1, IAC, DO, 24}, &reply);
    EXPECT_EQ(reply, (Bytes{IAC, DONT, 1, IAC, WONT, 24}));
    // A withdrawal is acknowledged once.
    feed(t, {IAC, WONT, 0, IAC, WONT, 0}, &reply);
    EXPECT_EQ(reply, (Bytes{IAC, DONT, 0}));
}

TEST(TelnetComPort, AServerThatRefusesComPortControlIsKnown) {
    TelnetComPort t;
    EXPECT_EQ(t.comPortAccepted(), std::nullopt);
    Bytes reply;
    feed(t, {IAC, DONT, 44}, &reply);
    EXPECT_EQ(t.comPortAccepted(), false);
}

}  // namespace
