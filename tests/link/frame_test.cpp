/*
 * Checks the Modbus frame code byte by byte: the CRC, the request builders, the test a reply must
 * pass and the decoding of measured values. No line is involved; frames are compared as hex text,
 * which fromHex turns into bytes and toHex writes from bytes. One measurement reply serves the
 * reply tests, which damage copies of it, and also the decoding test, which reads its data bytes.
 * The request table holds the whole expected frame of each row, CRC included, so a change to a
 * register constant or to the byte order shows up there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/Crc16.h"
#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits and then skips one separator, hence the step of 3. For "01 04", five characters
// long, i takes the values 0 and 3; an empty string gives no bytes. The separator itself is not
// checked.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string toHex(const uint8_t* bytes, size_t n) {
    std::string out;
    // Exactly enough for a space, two digits and the terminating zero. The first byte gets no
    // space, so the text has none at its start.
    char cell[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        out += cell;
    }
    return out;
}

// Address 1, function 4, a byte count of 8, four registers and two CRC bytes. Each value takes two
// registers with the low half first: 0000 41C8 is 0x41C80000, or 25.0, and A666 42CA is
// 0x42CAA666, or 101.325.
const Bytes kMeasurementReply = fromHex("01 04 08 00 00 41 C8 A6 66 42 CA B8 AC");

TEST(Crc16, CheckValueHasFirstWireByteHigh) {
    const char* text = "123456789";
    // The usual check value of this CRC is 0x4B37, which goes out low byte first. crc16 returns it
    // swapped, so that the high byte of the result, 0x37, is the first on the wire. An empty range
    // gives the start value 0xFFFF.
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x374B);
    EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
}

struct RequestRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It returns
    // the frame's length.
    size_t (*build)(std::span<uint8_t>);
    const char* wire;
};

class RequestBytes : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestBytes, MatchTheWire) {
    std::array<uint8_t, 128> buffer{};
    // Only the n bytes reported as built are compared, so a wrong length fails as surely as a
    // wrong byte; a refusal would give an empty text.
    const size_t n = GetParam().build(buffer);
    EXPECT_EQ(toHex(buffer.data(), n), GetParam().wire);
}

// Every request the transactions send; CRCs checked against a bit-wise CRC.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestBytes,
    ::testing::Values(
        RequestRow{"Measurement1",
                   [](std::span<uint8_t> b) {
                       // Register numbers and counts go out high byte first: start 0x0050 and
                       // count 4 become 00 50 00 04, followed by the CRC.
                       return BuildReadInputRegisters(b, 1, kTemperatureRegister,
                                                      kMeasurementRegisterCount);
                   },
                   "01 04 00 50 00 04 F1 D8"},
        RequestRow{
            "ZeroCalibration1",
            [](std::span<uint8_t> b) { return BuildWriteSingleCoil(b, 1, kZeroCalibrationCoil); },
            "01 05 00 30 FF 00 8C 35"},
        RequestRow{
            "RangeCalibration1",
            [](std::span<uint8_t> b) { return BuildWriteSingleCoil(b, 1, kRangeCalibrationCoil); },
            "01 05 00 44 FF 00 CC 2F"},
        RequestRow{"FactoryCalibration1",
                   [](std::span<uint8_t> b) {
                       return BuildWriteSingleCoil(b, 1, kFactoryCalibrationCoil);
                   },
                   "01 05 00 52 FF 00 2D EB"},
        RequestRow{"ReportServerId1",
                   [](std::span<uint8_t> b) { return BuildReportServerId(b, 1); }, "01 11 C0 2C"},
        RequestRow{"ReportServerId247",
                   [](std::span<uint8_t> b) { return BuildReportServerId(b, 247); }, "F7 11 87 8C"},
        RequestRow{"WriteAddress5Into1",
                   [](std::span<uint8_t> b) {
                       // One register is written with function 0x10, the one for several
                       // registers. The frame therefore also carries a count of 1 (00 01) and a
                       // byte count of 2 before the value 00 05.
                       return BuildWriteSingleRegister(b, 1, kDeviceAddressRegister, 5);
                   },
                   "01 10 00 FF 00 01 02 00 05 72 5C"},
        RequestRow{"WriteBaudCode3Into1",
                   [](std::span<uint8_t> b) {
                       return BuildWriteSingleRegister(b, 1, kBaudCodeRegister, 3);
                   },
                   "01 10 00 F0 00 01 02 00 03 F2 A1"},
        RequestRow{
            "Model1",
            [](std::span<uint8_t> b) { return BuildReadHoldingRegisters(b, 1, kModelRegister, 1); },
            "01 03 01 FA 00 01 A5 C7"},
        RequestRow{"SerialNumber1",
                   [](std::span<uint8_t> b) {
                       return BuildReadHoldingRegisters(b, 1, kSerialNumberRegister, 1);
                   },
                   "01 03 01 F8 00 01 04 07"},
        RequestRow{"LowerLimit1",
                   [](std::span<uint8_t> b) {
                       return BuildReadHoldingRegisters(b, 1, kLowerLimitRegister, 1);
                   },
                   "01 03 01 E2 00 01 25 C0"},
        RequestRow{"UpperLimit1",
                   [](std::span<uint8_t> b) {
                       return BuildReadHoldingRegisters(b, 1, kUpperLimitRegister, 1);
                   },
                   "01 03 01 E4 00 01 C5 C1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBuilders, RefuseABufferTooSmall) {
    // Each buffer is one byte short of its frame: 10 bytes for the 11 of a register write, 7 for
    // the 8 of a read request, 3 for the 4 of a server id request.
    std::array<uint8_t, 10> small{};
    small.fill(0xAA);
    EXPECT_EQ(BuildWriteSingleRegister(small, 1, kDeviceAddressRegister, 5), 0u);
    EXPECT_EQ(BuildReadInputRegisters(std::span(small).first(7), 1, 0x50, 4), 0u);
    EXPECT_EQ(BuildReportServerId(std::span(small).first(3), 1), 0u);
    // The refusal must come before the first byte is written, so the fill value is still there.
    EXPECT_EQ(small[0], 0xAA);
}

TEST(ReplyTest, MeasurementReplyPasses) {
    EXPECT_TRUE(PassesReplyTest(kMeasurementReply));
}

TEST(ReplyTest, EverySingleByteChangeFails) {
    for (size_t i = 0; i < kMeasurementReply.size(); ++i) {
        // The lowest bit, the highest bit and all bits of the byte. A 16-bit CRC detects every
        // error confined to eight neighbouring bits, so no position may slip through, the CRC
        // bytes included.
        for (unsigned flip : {0x01u, 0x80u, 0xFFu}) {
            Bytes damaged = kMeasurementReply;
            damaged[i] ^= static_cast<uint8_t>(flip);
            EXPECT_FALSE(PassesReplyTest(damaged)) << "byte " << i << " xor " << flip;
        }
    }
}

TEST(ReplyTest, ThreeBytesOrFewerNeverPass) {
    // Every 0..3-byte sequence built from a few values that would make a
    // "CRC" match for a longer frame, among them the CRC of the empty range.
    const uint8_t values[] = {0x00, 0x01, 0xFF, 0x40, 0xBF};
    EXPECT_FALSE(PassesReplyTest({}));
    for (uint8_t a : values) {
        EXPECT_FALSE(PassesReplyTest(Bytes{a}));
        for (uint8_t b : values) {
            EXPECT_FALSE(PassesReplyTest(Bytes{a, b}));
            for (uint8_t c : values) {
                // The length has to be tested apart from the CRC: 00 BF 40 is a single byte
                // followed by its correct CRC, and still must not pass.
                EXPECT_FALSE(PassesReplyTest(Bytes{a, b, c}));
            }
        }
    }
}

TEST(ReplyTest, ExceptionReplyPasses) {
    // Device 1 refuses function 4 with exception code 2 (illegal address).
    Bytes reply{0x01, 0x04 | kExceptionFlag, 0x02, 0, 0};
    // The 3 counts the bytes before the CRC. The two after them must already exist in the buffer,
    // hence the zeros above; the result is the full length of 5.
    ASSERT_EQ(AppendCrc(reply, 3), 5u);
    EXPECT_EQ(toHex(reply.data(), reply.size()), "01 84 02 C2 C1");
    EXPECT_TRUE(PassesReplyTest(reply));
}

TEST(MeasurementDecoding, ReplyGivesTemperatureAndPressure) {
    // Skips address, function and byte count and leaves out the CRC, so exactly the eight data
    // bytes are decoded. The length is part of the span's type and is fixed at compile time.
    const MeasuredValues v =
        DecodeMeasurementRegisters(std::span(kMeasurementReply).subspan<3, 8>());
    EXPECT_EQ(v.temperature, 25.0f);
    EXPECT_EQ(v.pressure, 101.325f);
}

TEST(MeasurementDecoding, FloatRegistersRoundTrip) {
    // Exact comparison is right here, since the bits are only split and joined again, without
    // arithmetic. 3.4e38 lies close to the largest float.
    for (float value : {-1.0f, 0.0f, 3.4e38f, 101.325f, -273.15f}) {
        const auto regs = FloatToRegisters(value);
        EXPECT_EQ(FloatFromRegisters(regs[0], regs[1]), value);
    }
    // The low-order half sits in the lower-numbered register.
    const auto regs = FloatToRegisters(25.0f);
    EXPECT_EQ(regs[0], 0x0000);
    EXPECT_EQ(regs[1], 0x41C8);
}

}  // namespace
