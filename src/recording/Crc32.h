#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 as zlib and gzip compute it (reflected, polynomial 0xEDB88320):
// 0xCBF43926 for "123456789", 0 for an empty range. Eight bytes a step, so a
// journal's records check at memory speed; zlib's own pays a call's set-up
// for each 24-byte record.
uint32_t crc32(const uint8_t* bytes, size_t length);
