/*
 * Computes the reflected CRC-32 eight bytes at a time through tables built at compile time, then
 * finishes the last zero to seven bytes singly.
 */
#include "recording/Crc32.h"

#include <array>

namespace {

using Table = std::array<std::array<uint32_t, 256>, 8>;

// tables[k][b]: the CRC of byte b followed by k zero bytes.
constexpr Table makeTables() {
    Table t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        for (size_t k = 1; k < t.size(); ++k) {
            // Runs one more zero byte through the previous table's entry; t[0] must be complete
            // first, hence the separate loop.
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
        }
    }
    return t;
}

constexpr Table kTables = makeTables();

// Assembles the bytes low first, whatever the host's byte order or the pointer's alignment.
uint32_t load32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t crc32(const uint8_t* p, size_t n) {
    const Table& t = kTables;
    uint32_t c = 0xFFFFFFFFu;
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t lo = load32(p) ^ c;
        const uint32_t hi = load32(p + 4);
        // The block's first byte has seven after it, so it uses t[7]; the last uses t[0].
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; ++p, --n) {
        c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
    }
    return ~c;
}
