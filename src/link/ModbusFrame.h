#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Modbus RTU frames of the five function codes the master uses. Every
// builder writes one request from position 0 of `out`, CRC included, and
// returns its length; it returns 0 and writes nothing when `out` is too
// small. Quantities go on the wire high-order byte first; the CRC goes as
// the high-order half of crc16() first.

enum ModbusFunction : uint8_t {
    kReadHoldingRegisters = 0x03,
    kReadInputRegisters = 0x04,
    kWriteSingleCoil = 0x05,
    kWriteMultipleRegisters = 0x10,
    kReportServerId = 0x11,
};

// Request lengths, CRC included.
constexpr size_t kReadRequestLength = 8;
constexpr size_t kCoilRequestLength = 8;
constexpr size_t kWriteRegisterRequestLength = 11;
constexpr size_t kReportServerIdRequestLength = 4;

// Bit 7 of the function code marks an exception reply.
constexpr uint8_t kExceptionFlag = 0x80;

// Appends crc16() of the first `length` bytes of `frame` at positions
// length and length + 1. Returns length + 2, or 0 when the frame has no room.
size_t AppendCrc(std::span<uint8_t> frame, size_t length);

// Function 3 or 4: address, function, start (2), quantity (2), CRC.
size_t BuildReadRequest(std::span<uint8_t> out, uint8_t address, ModbusFunction function,
                        uint16_t start, uint16_t quantity);
inline size_t BuildReadHoldingRegisters(std::span<uint8_t> out, uint8_t address, uint16_t start,
                                        uint16_t quantity) {
    return BuildReadRequest(out, address, kReadHoldingRegisters, start, quantity);
}
inline size_t BuildReadInputRegisters(std::span<uint8_t> out, uint8_t address, uint16_t start,
                                      uint16_t quantity) {
    return BuildReadRequest(out, address, kReadInputRegisters, start, quantity);
}

// Function 5 switching `coil` on: address, 0x05, coil (2), 0xFF, 0x00, CRC.
size_t BuildWriteSingleCoil(std::span<uint8_t> out, uint8_t address, uint16_t coil);

// Function 16 with one register: address, 0x10, start (2), 0x00 0x01, 0x02,
// value (2), CRC.
size_t BuildWriteSingleRegister(std::span<uint8_t> out, uint8_t address, uint16_t reg,
                                uint16_t value);

// Function 17: address, 0x11, CRC.
size_t BuildReportServerId(std::span<uint8_t> out, uint8_t address);

// The reply test: at least 4 bytes, and crc16() of all but the last two
// equals byte n-2 * 256 + byte n-1. Address, function code and length are
// not looked at.
bool PassesReplyTest(std::span<const uint8_t> reply);

// The 16-bit value at `position` of a frame, high-order byte first. The
// caller makes sure position + 1 lies inside the frame.
inline uint16_t WordAt(std::span<const uint8_t> frame, size_t position) {
    return static_cast<uint16_t>(frame[position] << 8 | frame[position + 1]);
}
