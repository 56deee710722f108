/*
 * Integers are split and rebuilt by shifts, one byte at a time, so p needs no alignment, only room
 * for the full width.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Little-endian fields of the files this program writes, whatever the host.

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p) {
    // Widened first: a byte of 0x80 or more, promoted to int, would overflow at << 24.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t get64(const uint8_t* p) {
    return uint64_t{get32(p)} | uint64_t{get32(p + 4)} << 32;
}
inline uint32_t floatBits(float f) {
    uint32_t b;
    // Copies the bits, not the value: 1.0f gives 0x3F800000, ready for put32.
    std::memcpy(&b, &f, sizeof b);
    return b;
}
inline float bitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}
