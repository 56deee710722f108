/*
 * Copies journal bytes out of a caller-owned memory buffer, bounded by its size.
 */
#include "recording/JournalSource.h"

#include <algorithm>
#include <cstring>

JournalSource::~JournalSource() = default;

size_t MemoryJournalSource::read(uint64_t offset, uint8_t* out, size_t n) const {
    if (offset >= size_) {
        return 0;
    }
    // The check above keeps this subtraction from wrapping: size_ 10, offset 8, n 4 gives 2.
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::memcpy(out, data_ + offset, k);
    return k;
}
