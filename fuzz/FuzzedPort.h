#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/ModbusFrame.h"
#include "link/SerialPort.h"

// A port whose line is the fuzzer's input. Each read takes control bytes
// from it: 0 is a time-out (the read ends with what it has), 0xFF a failed
// port (-1), 0xFE an adapter unplugged (-1, and lost() from then on), any
// other value k the next k bytes of the input, as one piece arriving.
// Running out of input is a time-out.
class FuzzedPort : public SerialPort {
  public:
    explicit FuzzedPort(std::span<const uint8_t> line, bool failWrites = false, bool echo = false)
        : line_(line), failWrites_(failWrites) {
        name_ = "fuzz";
        lineSettings_.echo = echo;
    }

    int read(uint8_t* buffer, size_t n) override {
        std::vector<uint8_t> piece;
        if (lost_) {
            return -1;
        }
        while (piece.size() < n && !line_.empty()) {
            const uint8_t control = take(1)[0];
            if (control == 0) {
                break;
            }
            if (control == 0xFE) {
                lost_ = true;
            }
            if (control == 0xFF || control == 0xFE) {
                received_.clear();
                return -1;
            }
            const auto bytes = take(std::min<size_t>(control, n - piece.size()));
            piece.insert(piece.end(), bytes.begin(), bytes.end());
        }
        std::copy(piece.begin(), piece.end(), buffer);
        received_.insert(received_.end(), piece.begin(), piece.end());
        return static_cast<int>(piece.size());
    }

    int write(const uint8_t* buffer, size_t n) override {
        received_.clear();
        lastWrite_.assign(buffer, buffer + n);
        return failWrites_ ? -1 : static_cast<int>(n);
    }

    bool purge() override { return true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool lost() const override { return lost_; }

    // What the line answered the last request: the bytes of every read since
    // it was written (a line set to echo reads twice), less the request's
    // echo in front on a line set to echo and not found without one (a copy
    // that found it so was the reply). A failed read empties it.
    std::vector<uint8_t> lastRead() const {
        const size_t echo = lastWrite_.size();
        if (lineSettings_.echo && lineEcho() != LineEcho::Absent && received_.size() >= echo &&
            std::equal(lastWrite_.begin(), lastWrite_.end(), received_.begin())) {
            return {received_.begin() + static_cast<std::ptrdiff_t>(echo), received_.end()};
        }
        return received_;
    }
    // The last request written.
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
    bool lost_ = false;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> lastWrite_;
};
