#include "link/Crc16.h"

#include <array>

namespace {

// The two 256-entry tables of the Modbus serial line guide, computed at
// compile time from the bit-wise form: one for the byte sent first, one for
// the byte sent second.
struct CrcTables {
    std::array<uint8_t, 256> first{};
    std::array<uint8_t, 256> second{};
};

constexpr CrcTables makeTables() {
    CrcTables t;
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        }
        t.first[i] = static_cast<uint8_t>(crc & 0xFF);
        t.second[i] = static_cast<uint8_t>(crc >> 8);
    }
    return t;
}

constexpr CrcTables kTables = makeTables();

}  // namespace

uint16_t crc16(const uint8_t* bytes, size_t length) {
    uint8_t first = 0xFF;
    uint8_t second = 0xFF;
    for (size_t k = 0; k < length; ++k) {
        const uint8_t i = first ^ bytes[k];
        first = second ^ kTables.first[i];
        second = kTables.second[i];
    }
    return static_cast<uint16_t>(first << 8 | second);
}
