#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/MODBUS of the first `length` bytes, packed with the byte that goes
// first on the wire in the high-order half: 0x374B for "123456789" (the
// conventional value 0x4B37 with its bytes exchanged). An empty range gives
// 0xFFFF.
uint16_t crc16(const uint8_t* bytes, size_t length);
