/*
 * Checks COleDateTime as a value: its fields and formatting, its day count, its status for
 * impossible dates, its comparisons and its arithmetic in seconds. Invalid dates and second steps
 * are tables run through parameterised tests, where a row's name becomes part of the test's name.
 * Comparisons are tested apart for valid and invalid values, because an invalid one has no place
 * in the order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "recording/COleDateTime.h"

namespace {

TEST(COleDateTime, FieldsAndFormats) {
    // A leap day with single-digit fields, so the formats must also show the zero padding.
    const COleDateTime t(2024, 2, 29, 7, 5, 9);
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(t.GetYear(), 2024);
    EXPECT_EQ(t.GetMonth(), 2);
    EXPECT_EQ(t.GetDay(), 29);
    EXPECT_EQ(t.GetHour(), 7);
    EXPECT_EQ(t.GetMinute(), 5);
    EXPECT_EQ(t.GetSecond(), 9);
    EXPECT_EQ(t.Format("%H:%M:%S"), "07:05:09");
    EXPECT_EQ(t.Format("%d_%m_%Y %H_%M_%S"), "29_02_2024 07_05_09");
}

TEST(COleDateTime, DayCountFromTheOrigin) {
    EXPECT_EQ(COleDateTime().days(), 0.0);
    // Day zero is 30 December 1899, so the next day counts as 1. The time of day is the fraction:
    // 18:00 is 18/24, the .75 below.
    EXPECT_EQ(COleDateTime(1899, 12, 31, 0, 0, 0).days(), 1.0);
    EXPECT_EQ(COleDateTime(1970, 1, 1, 0, 0, 0).days(), 25569.0);
    EXPECT_DOUBLE_EQ(COleDateTime(2000, 1, 1, 18, 0, 0).days(), 36526.75);
}

struct BadDate {
    const char* name;
    int year, month, day, hour, minute, second;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of its raw
// bytes.
void PrintTo(const BadDate& d, std::ostream* os) {
    *os << d.name;
}

class COleDateTimeInvalid : public ::testing::TestWithParam<BadDate> {};

TEST_P(COleDateTimeInvalid, OutOfRangeFieldMakesAnInvalidValue) {
    const BadDate d = GetParam();
    const COleDateTime t(d.year, d.month, d.day, d.hour, d.minute, d.second);
    EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
}

// Each row breaks one rule and is otherwise a possible date. 1900 is no leap year, being divisible
// by 100 but not by 400, and years 99 and 10000 lie outside the accepted range. The names may hold
// only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Fields, COleDateTimeInvalid,
    ::testing::Values(
        BadDate{"Feb29In2023", 2023, 2, 29, 0, 0, 0}, BadDate{"Feb29In1900", 1900, 2, 29, 0, 0, 0},
        BadDate{"Month13", 2024, 13, 1, 0, 0, 0}, BadDate{"Month0", 2024, 0, 1, 0, 0, 0},
        BadDate{"April31", 2024, 4, 31, 0, 0, 0}, BadDate{"Day0", 2024, 1, 0, 0, 0, 0},
        BadDate{"Hour24", 2024, 1, 1, 24, 0, 0}, BadDate{"Minute60", 2024, 1, 1, 0, 60, 0},
        BadDate{"Second60", 2024, 1, 1, 0, 0, 60}, BadDate{"HourMinus1", 2024, 1, 1, -1, 0, 0},
        BadDate{"Year99", 99, 1, 1, 0, 0, 0}, BadDate{"Year10000", 10000, 1, 1, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(COleDateTime, ComparisonsWithAnInvalidValueAreFalse) {
    const COleDateTime a(2024, 1, 1, 0, 0, 0);
    const COleDateTime bad = COleDateTime::invalidValue();
    EXPECT_FALSE(a < bad);
    EXPECT_FALSE(a > bad);
    EXPECT_FALSE(a <= bad);
    EXPECT_FALSE(a >= bad);
    EXPECT_FALSE(bad < a);
    EXPECT_FALSE(bad >= a);
    // Even against itself an invalid value is not ordered, although == further down finds two
    // invalid values equal; <= is therefore not the same as "less or equal" here.
    EXPECT_FALSE(bad <= bad);
    EXPECT_FALSE(a == bad);
    EXPECT_TRUE(a != bad);
    // Equal statuses and, being invalid, no time to compare.
    EXPECT_TRUE(bad == COleDateTime(2024, 13, 1, 0, 0, 0));
}

TEST(COleDateTime, ComparisonsOfValidValues) {
    const COleDateTime a(2024, 1, 1, 0, 0, 0);
    // One second is 1/86400 of a day, the smallest step these comparisons have to tell apart.
    const COleDateTime b = a.addSeconds(1);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(b >= a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == COleDateTime(2024, 1, 1, 0, 0, 0));
    EXPECT_TRUE(a <= a);
    EXPECT_FALSE(a < a);
    EXPECT_EQ(a.secondsTo(b), 1);
}

struct Step {
    const char* name;
    COleDateTime from;
    int64_t seconds;
    const char* expected;
};

void PrintTo(const Step& s, std::ostream* os) {
    *os << s.name;
}

class COleDateTimeStep : public ::testing::TestWithParam<Step> {};

TEST_P(COleDateTimeStep, AddSeconds) {
    const Step s = GetParam();
    // Comparing the formatted text checks the carry through every field at once.
    EXPECT_EQ(s.from.addSeconds(s.seconds).Format("%d_%m_%Y %H_%M_%S"), s.expected);
}

// The steps cross a day, month or year boundary in both directions, and the last one stays within
// its day. Ten seconds back from 1 March 2024 00:00:05 lands on the 29th, while one second back
// from 1 March 2023 lands on the 28th.
INSTANTIATE_TEST_SUITE_P(
    Spans, COleDateTimeStep,
    ::testing::Values(
        Step{"AcrossMidnight", COleDateTime(2024, 3, 1, 23, 59, 50), 15, "02_03_2024 00_00_05"},
        Step{"BackAcrossLeapDay", COleDateTime(2024, 3, 1, 0, 0, 5), -10, "29_02_2024 23_59_55"},
        Step{"AcrossNewYear", COleDateTime(2023, 12, 31, 23, 59, 59), 1, "01_01_2024 00_00_00"},
        Step{"BackToFeb28", COleDateTime(2023, 3, 1, 0, 0, 0), -1, "28_02_2023 23_59_59"},
        Step{"FiveMinutesBack", COleDateTime(2024, 6, 15, 12, 0, 0), -300, "15_06_2024 11_55_00"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
