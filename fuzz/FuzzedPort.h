#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/SerialPort.h"

// A port whose line is the fuzzer's input. Each read takes control bytes
// from it: 0 is a time-out (the read ends with what it has), 0xFF a failed
// port (-1), any other value k the next k bytes of the input, as one piece
// arriving. Running out of input is a time-out.
class FuzzedPort : public SerialPort {
  public:
    explicit FuzzedPort(std::span<const uint8_t> line, bool failWrites = false)
        : line_(line), failWrites_(failWrites) {
        name_ = "fuzz";
    }

    int read(uint8_t* buffer, size_t n) override {
        lastRead_.clear();
        while (lastRead_.size() < n && !line_.empty()) {
            const uint8_t control = take(1)[0];
            if (control == 0) {
                break;
            }
            if (control == 0xFF) {
                lastRead_.clear();
                return -1;
            }
            const auto piece = take(std::min<size_t>(control, n - lastRead_.size()));
            lastRead_.insert(lastRead_.end(), piece.begin(), piece.end());
        }
        std::copy(lastRead_.begin(), lastRead_.end(), buffer);
        return static_cast<int>(lastRead_.size());
    }

    int write(const uint8_t* buffer, size_t n) override {
        lastWrite_.assign(buffer, buffer + n);
        return failWrites_ ? -1 : static_cast<int>(n);
    }

    bool purge() override { return true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

    // The bytes the last read returned, and the last request written.
    const std::vector<uint8_t>& lastRead() const { return lastRead_; }
    const std::vector<uint8_t>& lastWrite() const { return lastWrite_; }

  private:
    std::span<const uint8_t> take(size_t n) {
        n = std::min(n, line_.size());
        const auto part = line_.first(n);
        line_ = line_.subspan(n);
        return part;
    }

    std::span<const uint8_t> line_;
    bool failWrites_;
    bool open_ = true;
    std::vector<uint8_t> lastRead_;
    std::vector<uint8_t> lastWrite_;
};
