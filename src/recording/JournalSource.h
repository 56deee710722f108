#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/SystemFailure.h"

// What recovery reads from: a file, or bytes in memory for tests.
class JournalSource {
  public:
    virtual ~JournalSource();
    virtual uint64_t size() const = 0;
    // Up to n bytes at offset; fewer at the end of the data.
    virtual size_t read(uint64_t offset, uint8_t* out, size_t n) const = 0;
    // What has been written to the file is on the disk, whoever wrote it
    // (fdatasync); why not when it could not be made so.
    virtual Failable<void> sync() { return {}; }
};

class MemoryJournalSource : public JournalSource {
  public:
    MemoryJournalSource(const uint8_t* data, size_t n) : data_(data), size_(n) {}
    explicit MemoryJournalSource(const std::vector<uint8_t>& bytes)
        : data_(bytes.data()), size_(bytes.size()) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, uint8_t* out, size_t n) const override;

  private:
    const uint8_t* data_;
    size_t size_;
};
