#include "sheets/SampleText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

char* twoDigits(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

// The old Windows runtime's texts for values that are not finite.
size_t formatNotFinite(double value, char* out) {
    const char* text;
    if (std::isinf(value)) {
        text = value < 0 ? "-1.#INF" : "1.#INF";
    } else {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        const uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFULL;
        // The x87 "indefinite" NaN: sign set, only the quiet bit in the mantissa.
        if (std::signbit(value)) {
            text = mantissa == 0x0008000000000000ULL ? "-1.#IND" : "-1.#QNAN";
        } else {
            text = "1.#QNAN";
        }
    }
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

}  // namespace

size_t formatNumberG(double value, char* out) {
    if (!std::isfinite(value)) {
        return formatNotFinite(value, out);
    }
    // to_chars with general format and a precision prints exactly as printf's
    // "%.6g" in the C locale, whatever the program's locale, and much faster.
    char* end = std::to_chars(out, out + kNumberTextMax, value, std::chars_format::general, 6).ptr;
    char* e = static_cast<char*>(std::memchr(out, 'e', static_cast<size_t>(end - out)));
    if (e != nullptr) {
        // e+38 -> e+038: that runtime writes at least three exponent digits.
        char* digits = e + 2;
        const size_t have = static_cast<size_t>(end - digits);
        if (have < 3) {
            const size_t pad = 3 - have;
            std::memmove(digits + pad, digits, have);
            std::memset(digits, '0', pad);
            end += pad;
        }
    }
    return static_cast<size_t>(end - out);
}

size_t TimeTextFormatter::format(const COleDateTime& time, char* out) {
    const int64_t s = time.seconds();
    const int64_t day = floorDiv(s, kSecondsPerDay);
    if (day != day_) {
        day_ = day;
        const int n = std::snprintf(date_, sizeof date_, "%02d.%02d.%d ", time.GetDay(),
                                    time.GetMonth(), time.GetYear());
        dateLength_ = n > 0 ? static_cast<size_t>(n) : 0;
    }
    const int64_t inDay = s - day * kSecondsPerDay;
    char* p = out;
    *p++ = '\'';
    std::memcpy(p, date_, dateLength_);
    p += dateLength_;
    p = twoDigits(p, static_cast<int>(inDay / 3600));
    *p++ = ':';
    p = twoDigits(p, static_cast<int>(inDay / 60 % 60));
    *p++ = ':';
    p = twoDigits(p, static_cast<int>(inDay % 60));
    *p++ = '\'';
    return static_cast<size_t>(p - out);
}
