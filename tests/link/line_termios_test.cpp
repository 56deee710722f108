/*
 * Checks how line settings become the termios2 structure with which Linux configures a serial
 * port. Only values are compared; no port is opened. cookedPrevious supplies an earlier state full
 * of unsuitable flags, and make runs it through MakeLineTermios and expects success. Tests that
 * expect a refusal call MakeLineTermios themselves, because the empty result is what they look
 * for. The tables go through rate, byte size, parity and stop bits, and the tests after them cover
 * raw mode and the fields that must be carried over from the earlier state.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/LineTermios.h"

namespace {

// What a driver typically reports for a port that a terminal program used:
// cooked input, output processing, echo, software and hardware flow
// control, 9600 7E2, so that every flag the line settings must replace is
// set to the wrong value.
termios2 cookedPrevious() {
    termios2 t{};
    t.c_iflag = ICRNL | INLCR | IGNCR | ISTRIP | IUCLC | IXON | IXOFF | IXANY | INPCK | PARMRK |
                BRKINT | IMAXBEL;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    // The rate is stored twice, for output in the CBAUD bits and for input in the same bits
    // shifted up by IBSHIFT. CREAD and CLOCAL are left out, so that a later test can see them
    // being set.
    t.c_cflag = B9600 | (B9600 << IBSHIFT) | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    // Neither value is the one raw mode needs (1 and 0), so leaving them as they are would be
    // noticed. VINTR below is one that must survive.
    t.c_cc[VMIN] = 4;
    t.c_cc[VTIME] = 7;
    t.c_cc[VINTR] = 3;
    t.c_line = 0;
    t.c_ispeed = 9600;
    t.c_ospeed = 9600;
    return t;
}

// The settings are given in the order baud rate, byte size, parity, stop bits. A refusal is
// recorded as a failure, and a zeroed structure is returned so that the caller can go on without
// reading an empty optional.
termios2 make(const LineSettings& line, const termios2& previous = cookedPrevious()) {
    const auto t = MakeLineTermios(previous, line);
    EXPECT_TRUE(t.has_value());
    return t.value_or(termios2{});
}

class BaudRates : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BaudRates, SetAsNumberForBothDirections) {
    const termios2 t = make({GetParam(), 8, 0, 0});
    // BOTHER tells the kernel to take the rate from the numeric fields. A B9600 left over in
    // either half would name a fixed rate instead, whatever c_ispeed and c_ospeed say.
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t{BOTHER});
    EXPECT_EQ((t.c_cflag >> IBSHIFT) & CBAUD, tcflag_t{BOTHER});
    EXPECT_EQ(t.c_ospeed, GetParam());
    EXPECT_EQ(t.c_ispeed, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, BaudRates,
                         ::testing::Values(110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u,
                                           19200u, 38400u));

TEST(LineTermios, BaudRateZeroMeans1200) {
    // Zero is replaced in both directions and not passed on as a rate.
    const termios2 t = make({0, 8, 0, 0});
    EXPECT_EQ(t.c_ospeed, 1200u);
    EXPECT_EQ(t.c_ispeed, 1200u);
}

struct SizeRow {
    uint8_t byteSize;
    tcflag_t expected;
};

class ByteSizes : public ::testing::TestWithParam<SizeRow> {};

TEST_P(ByteSizes, SetCsize) {
    const termios2 t = make({9600, GetParam().byteSize, 0, 0});
    // The size is a two-bit field, not a set of flags: CS5 is 0 and CS8 has both bits set. The
    // whole field must be masked, and the old CS7 cleared before the new size is put in.
    EXPECT_EQ(t.c_cflag & CSIZE, GetParam().expected);
}

// A byte size of 0 is accepted and means 8.
INSTANTIATE_TEST_SUITE_P(Sizes, ByteSizes,
                         ::testing::Values(SizeRow{5, CS5}, SizeRow{6, CS6}, SizeRow{7, CS7},
                                           SizeRow{8, CS8}, SizeRow{0, CS8}));

struct ParityRow {
    Parity parity;
    tcflag_t expected;  // of PARENB | PARODD | CMSPAR
};

class Parities : public ::testing::TestWithParam<ParityRow> {};

// The earlier state has PARENB set, so the row for no parity also proves that old flags are
// cleared. With CMSPAR the parity bit is constant, and PARODD then chooses between mark and space.
TEST_P(Parities, SetParityFlags) {
    const termios2 t = make({9600, 8, static_cast<uint8_t>(GetParam().parity), 0});
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, Parities,
                         ::testing::Values(ParityRow{Parity::None, 0},
                                           ParityRow{Parity::Odd, PARENB | PARODD},
                                           ParityRow{Parity::Even, PARENB},
                                           ParityRow{Parity::Mark, PARENB | PARODD | CMSPAR},
                                           ParityRow{Parity::Space, PARENB | CMSPAR}));

// cstopb counts only in rows that are accepted.
struct StopRow {
    uint8_t byteSize;
    StopBits stopBits;
    bool accepted;
    bool cstopb;
};

class StopBitSettings : public ::testing::TestWithParam<StopRow> {};

TEST_P(StopBitSettings, SetOrRefused) {
    const StopRow& row = GetParam();
    const auto t = MakeLineTermios(cookedPrevious(),
                                   {9600, row.byteSize, 0, static_cast<uint8_t>(row.stopBits)});
    // Ends the test if the outcome is not the expected one. The condition after it is still
    // needed, since a refusal may be just what the row asks for.
    ASSERT_EQ(t.has_value(), row.accepted);
    if (t) {
        EXPECT_EQ((t->c_cflag & CSTOPB) != 0, row.cstopb);
    }
}

// The earlier state has CSTOPB set, so the rows with one stop bit show that it is cleared. Size 0
// with two stop bits is accepted because it is treated as 8.
INSTANTIATE_TEST_SUITE_P(
    Combinations, StopBitSettings,
    ::testing::Values(StopRow{5, StopBits::One, true, false},
                      StopRow{8, StopBits::One, true, false}, StopRow{6, StopBits::Two, true, true},
                      StopRow{7, StopBits::Two, true, true}, StopRow{8, StopBits::Two, true, true},
                      StopRow{0, StopBits::Two, true, true},
                      // A UART would send 1.5 stop bits for these: not what was asked.
                      StopRow{5, StopBits::Two, false, false},
                      StopRow{5, StopBits::OneAndHalf, false, false},
                      StopRow{6, StopBits::OneAndHalf, false, false},
                      StopRow{7, StopBits::OneAndHalf, false, false},
                      StopRow{8, StopBits::OneAndHalf, false, false}));

// Each call has a single bad field, so no other can be the cause of the refusal. Byte sizes 4 and
// 9 lie just outside the range 5 to 8.
TEST(LineTermios, RefusesCodesOutsideTheTables) {
    EXPECT_FALSE(MakeLineTermios(cookedPrevious(), {9600, 4, 0, 0}));
    EXPECT_FALSE(MakeLineTermios(cookedPrevious(), {9600, 9, 0, 0}));
    EXPECT_FALSE(MakeLineTermios(cookedPrevious(), {9600, 8, 5, 0}));
    EXPECT_FALSE(MakeLineTermios(cookedPrevious(), {9600, 8, 0, 3}));
}

TEST(LineTermios, RawModePassesBytesUnchanged) {
    const termios2 t = make({9600, 8, 0, 0});
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IUCLC | IXON | IXOFF | IXANY | INPCK |
                           PARMRK | BRKINT),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN), 0u);
    // With VMIN 1 and VTIME 0 a blocking read returns as soon as one byte is there, and no timer
    // runs between bytes.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // CREAD switches the receiver on, and CLOCAL makes the port ignore the carrier line, which a
    // simple serial cable may not drive. Neither was set before.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
}

TEST(LineTermios, ClearsCtsFlowControlOnly) {
    const termios2 t = make({9600, 8, 0, 0});
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // The modem lines stay as the driver had them: HUPCL in either state.
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    termios2 previous = cookedPrevious();
    // The second state, with HUPCL off: together with the check above it shows that the flag is
    // carried over and not forced either way.
    previous.c_cflag &= ~HUPCL;
    EXPECT_EQ(make({9600, 8, 0, 0}, previous).c_cflag & HUPCL, 0u);
}

TEST(LineTermios, KeepsWhatRawModeDoesNotNeed) {
    termios2 previous = cookedPrevious();
    // IMAXBEL is set in cookedPrevious already, so the check below covers three input flags.
    previous.c_iflag |= IGNBRK | IGNPAR;
    previous.c_oflag |= OCRNL;
    previous.c_line = 2;
    const termios2 t = make({9600, 8, 0, 0}, previous);
    EXPECT_EQ(t.c_iflag & (IGNBRK | IGNPAR | IMAXBEL), tcflag_t{IGNBRK | IGNPAR | IMAXBEL});
    EXPECT_EQ(t.c_oflag & OCRNL, tcflag_t{OCRNL});  // inert without OPOST
    EXPECT_EQ(t.c_line, 2);
    // Keeping the interrupt character does no harm: raw mode clears ISIG, so a received byte 3 is
    // passed on as data and raises no signal.
    EXPECT_EQ(t.c_cc[VINTR], 3);
}

}  // namespace
