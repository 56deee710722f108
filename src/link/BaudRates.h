#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

// The bit rates a line and a transmitter can run at. Stored settings keep a
// position in this table, and every list the user chooses from shows it in
// this order.
inline constexpr std::array<uint32_t, 10> kBaudRates{110,  300,  600,   1200,  2400,
                                                     4800, 9600, 14400, 19200, 38400};

inline bool isBaudRate(long long rate) {
    return std::find(kBaudRates.begin(), kBaudRates.end(), rate) != kBaudRates.end();
}

// "110, 300, ..., 38400", for the errors that list them.
inline std::string baudRatesText() {
    std::string text;
    for (const uint32_t rate : kBaudRates) {
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    }
    return text;
}
