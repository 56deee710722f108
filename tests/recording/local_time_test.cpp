/*
 * Checks the conversions between UTC and local clock time around both Berlin clock changes of
 * 2023, where a local time can occur twice or not at all. The fixture switches the process to
 * Berlin before a test and puts the former zone back after it. The expected texts and second
 * counts are fixed values, so neither direction is checked against the other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "recording/LocalTime.h"

namespace {

// 29.10.2023: Berlin sets its clocks back from 03:00 CEST to 02:00 CET at
// 01:00 UTC. 26.03.2023: forward from 02:00 CET to 03:00 CEST at 01:00 UTC.
constexpr int64_t kFallBack = 1'698'541'200;
constexpr int64_t kSpringForward = 1'679'792'400;

class Berlin : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied because setting the zone may overwrite the text getenv points at;
        // nullopt keeps an unset TZ apart from an empty one.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setProcessTimeZone("Europe/Berlin");
    }
    void TearDown() override { setProcessTimeZone(saved_ ? saved_->c_str() : nullptr); }
    std::optional<std::string> saved_;
};

std::string shown(int64_t utc) {
    return localFromUtc(utc).Format("%d.%m.%Y %H:%M:%S");
}

TEST_F(Berlin, UtcIsShownInLocalTimeOnBothSidesOfAChange) {
    EXPECT_EQ(shown(kFallBack - 3601), "29.10.2023 01:59:59");
    EXPECT_EQ(shown(kFallBack - 1), "29.10.2023 02:59:59");
    EXPECT_EQ(shown(kFallBack), "29.10.2023 02:00:00");
    EXPECT_EQ(shown(kFallBack + 3600), "29.10.2023 03:00:00");
    EXPECT_EQ(shown(kSpringForward - 1), "26.03.2023 01:59:59");
    EXPECT_EQ(shown(kSpringForward), "26.03.2023 03:00:00");
    // Seconds east of UTC: 7200 is CEST, 3600 is CET, and the second of the change itself already
    // has the new offset.
    EXPECT_EQ(localOffsetAt(kFallBack - 1), 7200);
    EXPECT_EQ(localOffsetAt(kFallBack), 3600);
}

TEST_F(Berlin, LocalTimesBecomeUtc) {
    struct Case {
        COleDateTime local;
        int64_t utc;
    };
    const Case cases[] = {
        {COleDateTime(2023, 10, 29, 1, 59, 59), kFallBack - 3601},
        // Twice on the clock: the first occurrence.
        {COleDateTime(2023, 10, 29, 2, 0, 0), kFallBack - 3600},
        {COleDateTime(2023, 10, 29, 2, 30, 0), kFallBack - 1800},
        {COleDateTime(2023, 10, 29, 2, 59, 59), kFallBack - 1},
        {COleDateTime(2023, 10, 29, 3, 0, 0), kFallBack + 3600},
        // Skipped by the clock: read with the offset before the skip.
        {COleDateTime(2023, 3, 26, 2, 30, 0), kSpringForward + 1800},
        {COleDateTime(2023, 3, 26, 3, 0, 0), kSpringForward},
        {COleDateTime(2023, 7, 1, 12, 0, 0), 1'688'205'600},
        {COleDateTime(2023, 1, 1, 0, 0, 0), 1'672'527'600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utcFromLocal(c.local), c.utc) << c.local.Format("%d.%m.%Y %H:%M:%S");
    }
}

TEST_F(Berlin, ChangingTheZoneIsSeenAtOnce) {
    EXPECT_EQ(shown(kFallBack), "29.10.2023 02:00:00");
    setProcessTimeZone("UTC");
    EXPECT_EQ(shown(kFallBack), "29.10.2023 01:00:00");
    // 01:00 UTC plus 5:30 is 06:30, so an offset with a half hour is covered too.
    setProcessTimeZone("Asia/Kolkata");
    EXPECT_EQ(shown(kFallBack), "29.10.2023 06:30:00");
}

}  // namespace
