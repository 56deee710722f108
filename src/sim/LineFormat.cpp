/*
 * Works out from the baud rate and character format how long bytes and the silence between frames
 * last on the line, and reads parity names. The times are whole nanoseconds, rounded down, and
 * need a baud rate other than zero.
 */
#include "sim/LineFormat.h"

#include <algorithm>

unsigned LineFormat::bitsPerCharacter() const {
    return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
}

std::chrono::nanoseconds LineFormat::characterTime() const {
    return std::chrono::nanoseconds(1'000'000'000LL * bitsPerCharacter() / baud);
}

std::chrono::nanoseconds LineFormat::wireTime(size_t bytes) const {
    // Multiplies before dividing, so rounding happens once for the whole message: 8 bytes of 8N1
    // at 9600 give 8333333 ns.
    return std::chrono::nanoseconds(1'000'000'000LL * static_cast<long long>(bytes) *
                                    bitsPerCharacter() / baud);
}

std::chrono::nanoseconds LineFormat::frameGap() const {
    // 3.5 is written as 7/2 to stay in integers. 8N1 at 9600 gives 3645833 ns; at 38400 it gives
    // 911458 ns, so the minimum applies.
    const std::chrono::nanoseconds threeAndAHalf(7'000'000'000LL * bitsPerCharacter() /
                                                 (2LL * baud));
    return std::max<std::chrono::nanoseconds>(threeAndAHalf, std::chrono::microseconds(1750));
}

bool parseParityName(std::string_view name, Parity& parity) {
    constexpr std::pair<std::string_view, Parity> kNames[] = {{"none", Parity::None},
                                                              {"odd", Parity::Odd},
                                                              {"even", Parity::Even},
                                                              {"mark", Parity::Mark},
                                                              {"space", Parity::Space}};
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            parity = value;
            return true;
        }
    }
    return false;
}
