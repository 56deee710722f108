/*
 * Lays out request frames in the caller's buffer and tests the CRC of replies. Each builder first
 * checks the room for its whole frame, fills it with plain bytes and putWord(), and leaves the
 * last two bytes to AppendCrc(), whose result it returns. No state is kept between calls.
 */
#include "link/ModbusFrame.h"

#include "link/Crc16.h"

namespace {

void putWord(std::span<uint8_t> out, size_t position, uint16_t value) {
    out[position] = static_cast<uint8_t>(value >> 8);
    out[position + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

size_t AppendCrc(std::span<uint8_t> frame, size_t length) {
    if (length + 2 > frame.size()) {
        return 0;
    }
    putWord(frame, length, crc16(frame.data(), length));
    return length + 2;
}

size_t BuildReadRequest(std::span<uint8_t> out, uint8_t address, ModbusFunction function,
                        uint16_t start, uint16_t quantity) {
    if (out.size() < kReadRequestLength) {
        return 0;
    }
    out[0] = address;
    out[1] = function;
    putWord(out, 2, start);
    putWord(out, 4, quantity);
    return AppendCrc(out, 6);
}

size_t BuildWriteSingleCoil(std::span<uint8_t> out, uint8_t address, uint16_t coil) {
    if (out.size() < kCoilRequestLength) {
        return 0;
    }
    out[0] = address;
    out[1] = kWriteSingleCoil;
    putWord(out, 2, coil);
    putWord(out, 4, 0xFF00);
    return AppendCrc(out, 6);
}

size_t BuildWriteSingleRegister(std::span<uint8_t> out, uint8_t address, uint16_t reg,
                                uint16_t value) {
    if (out.size() < kWriteRegisterRequestLength) {
        return 0;
    }
    out[0] = address;
    out[1] = kWriteMultipleRegisters;
    putWord(out, 2, reg);
    putWord(out, 4, 1);
    // The byte count of the one register that follows. The value therefore starts at position 7
    // and the CRC at 9, which makes the 11 bytes checked for above.
    out[6] = 2;
    putWord(out, 7, value);
    return AppendCrc(out, 9);
}

size_t BuildReportServerId(std::span<uint8_t> out, uint8_t address) {
    if (out.size() < kReportServerIdRequestLength) {
        return 0;
    }
    out[0] = address;
    out[1] = kReportServerId;
    return AppendCrc(out, 2);
}

bool PassesReplyTest(std::span<const uint8_t> reply) {
    const size_t n = reply.size();
    // The length is tested first: n - 2 would wrap around for an empty or one-byte reply.
    return n >= 4 && crc16(reply.data(), n - 2) == WordAt(reply, n - 2);
}
