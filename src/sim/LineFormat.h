#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/SerialPort.h"

// The character format of the simulated line, which decides how long a byte
// takes on the wire.
struct LineFormat {
    uint32_t baud = 9600;
    unsigned dataBits = 8;  // 5..8
    Parity parity = Parity::None;
    unsigned stopBits = 1;  // 1 or 2

    // Start bit, data bits, parity bit if any, stop bits: 10 for 8N1.
    unsigned bitsPerCharacter() const;
    std::chrono::nanoseconds characterTime() const;
    std::chrono::nanoseconds wireTime(size_t bytes) const;
    // The silence that ends a frame: 3.5 characters, and never less than
    // 1.75 ms, as Modbus RTU has it above 19200 bit/s.
    std::chrono::nanoseconds frameGap() const;
};

// "none", "odd", "even", "mark", "space"; false for anything else.
bool parseParityName(std::string_view name, Parity& parity);
