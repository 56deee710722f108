/*
 * Compares the text made by formatNumberG and TimeTextFormatter with independent references:
 * printf's "%g" with a widened exponent for numbers, and COleDateTime::Format for times. Both
 * formatters fill a caller's buffer and return the length, from which the tests build their
 * strings. Fixed cases pin down the spellings, infinities and NaNs included, and the sweeps
 * compare finite floats only, since reference() does not produce the special spellings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "sheets/SampleText.h"

namespace {

std::string g(double v) {
    char buf[kNumberTextMax];
    return std::string(buf, formatNumberG(v, buf));
}

// What the original platform's printf gives: glibc's "%g", with the exponent
// widened to three digits.
std::string reference(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    std::string s(buf);
    const size_t e = s.find('e');
    // e + 2 skips the 'e' and its sign, so the rest is the exponent's digits. "1e+06" has two and
    // gets one zero, giving "1e+006"; "1e-300" already has three and stays as it is.
    if (e != std::string::npos && s.size() - (e + 2) < 3) {
        s.insert(e + 2, 3 - (s.size() - (e + 2)), '0');
    }
    return s;
}

struct NumberCase {
    double value;
    const char* text;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, PrintsAsTheOriginalPlatform) {
    EXPECT_EQ(g(GetParam().value), GetParam().text);
}

// Float literals are widened to double before formatting, so 101.33f checks that six digits hide
// the float's error. For a quiet NaN the sign also picks the word, QNAN or IND.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberText,
    ::testing::Values(NumberCase{3.4e38f, "3.4e+038"}, NumberCase{1e6f, "1e+006"},
                      NumberCase{-12.5f, "-12.5"}, NumberCase{0.25f, "0.25"},
                      NumberCase{20.0f, "20"}, NumberCase{101.33f, "101.33"},
                      NumberCase{23.4f, "23.4"}, NumberCase{999999.0f, "999999"},
                      NumberCase{1234567.0f, "1.23457e+006"}, NumberCase{0.0001f, "0.0001"},
                      NumberCase{0.00001, "1e-005"}, NumberCase{0.0, "0"}, NumberCase{-0.0, "-0"},
                      NumberCase{1e-300, "1e-300"},
                      NumberCase{std::numeric_limits<double>::infinity(), "1.#INF"},
                      NumberCase{-std::numeric_limits<double>::infinity(), "-1.#INF"},
                      NumberCase{std::numeric_limits<double>::quiet_NaN(), "1.#QNAN"},
                      NumberCase{-std::numeric_limits<double>::quiet_NaN(), "-1.#IND"}));

TEST(NumberText, AgreesWithPrintfOverRandomFloats) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 rng(20120305);
    std::uniform_int_distribution<uint32_t> bits;
    int checked = 0;
    for (int i = 0; i < 300000; ++i) {
        uint32_t b = bits(rng);
        float f;
        std::memcpy(&f, &b, sizeof f);
        // One bit pattern in 256 is an infinity or a NaN.
        if (!std::isfinite(f)) {
            continue;
        }
        ASSERT_EQ(g(f), reference(f)) << "bits " << std::hex << b;
        ++checked;
    }
    // Values as the polling stores them: truncated to two decimals.
    std::uniform_real_distribution<double> plain(-2000.0, 2000.0);
    for (int i = 0; i < 100000; ++i) {
        const float f = static_cast<float>(std::trunc(plain(rng) * 100) / 100);
        ASSERT_EQ(g(f), reference(f));
        ++checked;
    }
    // About 1200 of the first 300000 patterns are skipped, so roughly 398800 checks are expected;
    // a loop that skipped too much would show here.
    EXPECT_GT(checked, 300000);
}

// Every 4099th float, and the floats around numbers whose seventh digit is a
// lone 5, where the six digits must come from the exact value.
TEST(NumberText, AgreesWithPrintfAcrossTheFloatsAndAtMidpoints) {
    // The counter has 64 bits so that it can pass 0xFFFFFFFF and end the loop; a 32-bit one would
    // wrap round.
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4099) {
        const auto bits = static_cast<uint32_t>(b);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) {
            ASSERT_EQ(g(f), reference(f)) << "bits " << std::hex << bits;
        }
    }
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> mantissa(100000, 999999);
    std::uniform_int_distribution<int> power(-40, 38);
    for (int i = 0; i < 20000; ++i) {
        // Mantissa 123456 with power 0 gives 1.234565, halfway between 1.23456 and 1.23457.
        const double midpoint = (mantissa(rng) * 10 + 5) * std::pow(10.0, power(rng) - 6);
        float f = static_cast<float>(midpoint);
        for (int k = 0; k < 3; ++k) {
            f = std::nextafter(f, 0.0f);
        }
        // After three steps towards zero, the seven floats tried are three below the rounded
        // midpoint, that float itself and three above.
        for (int k = 0; k < 7; ++k, f = std::nextafter(f, INFINITY)) {
            if (std::isfinite(f)) {
                ASSERT_EQ(g(f), reference(f)) << midpoint;
                ASSERT_EQ(g(-f), reference(-f)) << midpoint;
            }
        }
    }
}

TEST(TimeText, MatchesTheFormatOfTheDateTimeAcrossDays) {
    TimeTextFormatter formatter;
    // Steps across midnight, month and year ends and a leap day.
    COleDateTime t(2011, 12, 31, 23, 59, 30);
    // The steps alternate between 7 s and one second short of a day, so each pair moves on a day
    // and 6 s. The 200 times run from 31 December 2011 into April 2012, and one formatter serves
    // them all, so no text of an earlier day may remain.
    for (int i = 0; i < 200; ++i, t = t.addSeconds(i % 2 ? 7 : 86399)) {
        char buf[kTimeTextMax];
        const std::string text(buf, formatter.format(t, buf));
        ASSERT_EQ(text, t.Format("'%d.%m.%Y %H:%M:%S'"));
        ASSERT_EQ(text.size(), 21u);
    }
    char buf[kTimeTextMax];
    // The loop ended in April, so these two calls also take the same formatter back to earlier
    // days.
    EXPECT_EQ(std::string(buf, formatter.format(COleDateTime(2012, 3, 5, 14, 7, 33), buf)),
              "'05.03.2012 14:07:33'");
    EXPECT_EQ(std::string(buf, formatter.format(COleDateTime(2012, 2, 29, 0, 0, 0), buf)),
              "'29.02.2012 00:00:00'");
}

}  // namespace
