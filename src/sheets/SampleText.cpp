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

namespace {

// e+38 -> e+038: that runtime writes at least three exponent digits.
char* widenExponent(char* out, char* end) {
    char* e = static_cast<char*>(std::memchr(out, 'e', static_cast<size_t>(end - out)));
    if (e != nullptr) {
        char* digits = e + 2;
        const size_t have = static_cast<size_t>(end - digits);
        if (have < 3) {
            const size_t pad = 3 - have;
            std::memmove(digits + pad, digits, have);
            std::memset(digits, '0', pad);
            end += pad;
        }
    }
    return end;
}

// to_chars with general format and a precision prints exactly as printf's
// "%.6g" in the C locale, whatever the program's locale; but it works the
// digits out from the exact binary value, which is most of an export's time.
size_t formatExact(double value, char* out) {
    char* end = std::to_chars(out, out + kNumberTextMax, value, std::chars_format::general, 6).ptr;
    return static_cast<size_t>(widenExponent(out, end) - out);
}

// Six significant digits (digits[0..count), trailing zeros dropped) and the
// power of ten of the first, laid out as "%g" does.
size_t layOut(bool negative, const char* digits, int count, int exponent, char* out) {
    char* q = out;
    if (negative) {
        *q++ = '-';
    }
    if (exponent < -4 || exponent >= 6) {
        *q++ = digits[0];
        if (count > 1) {
            *q++ = '.';
            std::memcpy(q, digits + 1, static_cast<size_t>(count - 1));
            q += count - 1;
        }
        *q++ = 'e';
        *q++ = exponent < 0 ? '-' : '+';
        const int a = exponent < 0 ? -exponent : exponent;
        *q++ = static_cast<char>('0' + a / 100);
        *q++ = static_cast<char>('0' + a / 10 % 10);
        *q++ = static_cast<char>('0' + a % 10);
    } else if (exponent < 0) {
        *q++ = '0';
        *q++ = '.';
        for (int i = -1; i > exponent; --i) {
            *q++ = '0';
        }
        std::memcpy(q, digits, static_cast<size_t>(count));
        q += count;
    } else {
        // exponent + 1 digits before the point, zeros where the digits end.
        for (int i = 0; i <= exponent; ++i) {
            *q++ = i < count ? digits[i] : '0';
        }
        if (count > exponent + 1) {
            *q++ = '.';
            std::memcpy(q, digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
            q += count - exponent - 1;
        }
    }
    return static_cast<size_t>(q - out);
}

// The powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The six digits from the value scaled into 100000..999999 by an exact power
// of ten: one rounding, so the scaled value is off by less than 1e-9, and
// its rounding to a whole number is the exact value's unless it lies within
// 1e-6 of a half. That case, and a value a power of 22 or less cannot
// scale, answer false, having written nothing.
bool formatScaled(double value, char* out, size_t& length) {
    const bool negative = std::signbit(value);
    const double a = std::fabs(value);
    if (a == 0) {
        length = layOut(negative, "0", 1, 0, out);
        return true;
    }
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0) {
        return false;  // subnormal: far outside the scalable powers anyway
    }
    // floor(log10(2) * (binary exponent)): the first digit's power, or one
    // below it; corrected below.
    int exponent = ((biased - 1023) * 78913) >> 18;
    double scaled = 0;
    for (int tries = 0; tries < 3; ++tries) {
        const int k = 5 - exponent;
        if (k > 22 || k < -22) {
            return false;
        }
        scaled = k >= 0 ? a * kExactPowers[k] : a / kExactPowers[-k];
        if (scaled < 100000.0) {
            --exponent;
        } else if (scaled >= 1000000.0) {
            ++exponent;
        } else {
            break;
        }
    }
    if (!(scaled >= 100000.0 && scaled < 1000000.0)) {
        return false;
    }
    auto n = static_cast<uint32_t>(scaled);  // floor: it is positive
    const double fraction = scaled - n;
    if (std::fabs(fraction - 0.5) < 1e-6) {
        return false;
    }
    if (fraction > 0.5 && ++n == 1000000) {
        n = 100000;
        ++exponent;
    }
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[6];
    std::memcpy(digits, kPairs + 2 * (n / 10000), 2);
    std::memcpy(digits + 2, kPairs + 2 * (n / 100 % 100), 2);
    std::memcpy(digits + 4, kPairs + 2 * (n % 100), 2);
    int count = 6;
    while (count > 1 && digits[count - 1] == '0') {
        --count;
    }
    length = layOut(negative, digits, count, exponent, out);
    return true;
}

}  // namespace

size_t formatNumberG(double value, char* out) {
    if (!std::isfinite(value)) {
        return formatNotFinite(value, out);
    }
    size_t length = 0;
    if (formatScaled(value, out, length)) {
        return length;
    }
    return formatExact(value, out);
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
