/*
 * Checks the level bar step by step: a level in per mille becomes the row where the bar begins,
 * that row gives the colour, and paintBar draws the result into a plain image whose pixels are
 * read back. A second table checks how a pressure and two limits become a level. The last tests
 * draw the scale alone and then show the real widget in a form.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <limits>
#include <ostream>
#include <string>

#include "window/CLevel.h"

namespace {

// Differs from every colour expected of the bar and its background, so a row still showing it was
// left unpainted.
const QRgb kUnpainted = qRgb(12, 34, 56);

struct LevelCase {
    int level;
    int barTop;
    QRgb colour;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << "level " << c.level;
}

class CLevelBar : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CLevelBar, LevelGivesBarTopAndColour) {
    const LevelCase c = GetParam();
    EXPECT_EQ(CLevel::barTopForLevel(c.level), c.barTop);
    EXPECT_EQ(CLevel::barColor(c.barTop).rgb(), c.colour);
}

TEST_P(CLevelBar, PaintsBackgroundAboveAndBarBelow) {
    const LevelCase c = GetParam();
    CLevel level;
    level.barTop = CLevel::barTopForLevel(c.level);
    QImage image(CLevel::kBarWidth, CLevel::kBarHeight, QImage::Format_RGB32);
    image.fill(kUnpainted);
    QPainter painter(&image);
    level.paintBar(painter);
    painter.end();
    for (int y = 0; y < CLevel::kBarHeight; ++y) {
        QRgb expected = kUnpainted;  // row barTop - 1 and the last row
        if (y < c.barTop - 1) {
            expected = qRgb(255, 255, 255);
        } else if (y >= c.barTop && y < CLevel::kBarHeight - 1) {
            expected = c.colour;
        }
        ASSERT_EQ(image.pixel(0, y), expected) << "row " << y;
        ASSERT_EQ(image.pixel(CLevel::kBarWidth - 1, y), expected) << "row " << y;
    }
}

// Level 255 takes 255 * 280 / 1000 = 71 rows off 280 and leaves 209. Levels 499 and 500 lie at the
// middle, where red becomes full; above it green falls. Beyond the ends the colour parts wrap
// within a byte: 238 is -18 and 205 is -51, each plus 256.
INSTANTIATE_TEST_SUITE_P(
    Levels, CLevelBar,
    ::testing::Values(LevelCase{0, 280, qRgb(0, 255, 0)}, LevelCase{255, 209, qRgb(130, 255, 0)},
                      LevelCase{499, 141, qRgb(254, 255, 0)},
                      LevelCase{500, 140, qRgb(255, 255, 0)}, LevelCase{750, 70, qRgb(255, 127, 0)},
                      LevelCase{1000, 0, qRgb(255, 0, 0)}, LevelCase{1036, -10, qRgb(255, 238, 0)},
                      LevelCase{-100, 308, qRgb(205, 255, 0)}),
    [](const auto& info) {
        const int level = info.param.level;
        // Test names may hold only letters, digits and underscores, so the minus sign is spelled
        // out.
        return level < 0 ? "LevelMinus" + std::to_string(-level) : "Level" + std::to_string(level);
    });

struct PressureCase {
    const char* name;
    float pressure;
    uint16_t upper;
    uint16_t lower;
    int level;
};

void PrintTo(const PressureCase& c, std::ostream* os) {
    *os << c.name;
}

class CLevelValue : public ::testing::TestWithParam<PressureCase> {};

// The level is the pressure times 1000 over upper minus lower, cut toward zero: 12.34 with a span
// of 1600 gives 7. The lower limit counts only in the span, so 150 between 100 and 200 gives 1500,
// not 500. A zero span or a NaN gives 0, and results too large for an int stop at its ends.
TEST_P(CLevelValue, PressureInPerMilleOfTheSpan) {
    const PressureCase c = GetParam();
    EXPECT_EQ(CLevel::levelValue(c.pressure, c.upper, c.lower), c.level);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

INSTANTIATE_TEST_SUITE_P(Pressures, CLevelValue,
                         ::testing::Values(PressureCase{"Quarter", 25.5f, 100, 0, 255},
                                           PressureCase{"Small", 12.34f, 1600, 0, 7},
                                           PressureCase{"Negative", -0.5f, 100, 0, -5},
                                           PressureCase{"LowerNotSubtracted", 150.0f, 200, 100,
                                                        1500},
                                           PressureCase{"LimitsSwapped", 50.0f, 0, 100, -500},
                                           PressureCase{"NoSpan", 50.0f, 100, 100, 0},
                                           PressureCase{"BothUnread", 50.0f, 0xFFFF, 0xFFFF, 0},
                                           PressureCase{"NotANumber", kNaN, 100, 0, 0},
                                           PressureCase{"HugePositive", 3.0e37f, 100, 0, kMax},
                                           PressureCase{"HugeNegative", -3.0e37f, 100, 0, kMin}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CLevel, ExtremeLevelsKeepTheBarTopInRange) {
    // The expected value is worked out in 64 bits because kMax * 280 overflows an int; the
    // quotient, 601295421, fits again.
    EXPECT_EQ(CLevel::barTopForLevel(kMax), 280 - static_cast<int>(int64_t{kMax} * 280 / 1000));
    EXPECT_EQ(CLevel::barTopForLevel(kMin), 280 - static_cast<int>(int64_t{kMin} * 280 / 1000));
}

TEST(CLevel, ScaleBesideTheBar) {
    QImage image(400, 320, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    CLevel::drawLevelScale(painter);
    painter.end();
    const QRgb black = qRgb(0, 0, 0);
    int blackPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            blackPixels += image.pixel(x, y) == black;
        }
    }
    for (int y = 20; y < 300; ++y) {
        EXPECT_EQ(image.pixel(370, y), black) << y;
    }
    EXPECT_NE(image.pixel(370, 300), black);
    int ticks = 0;
    for (int y = 21; y < 300; ++y) {
        if (image.pixel(371, y) == black) {
            ++ticks;
            // Ten rows from 47 to 299 fit this step of 28, so the count of nine below is a check
            // of its own.
            EXPECT_EQ((y - 47) % 28, 0) << y;
            EXPECT_EQ(image.pixel(374, y), black) << y;
            EXPECT_NE(image.pixel(375, y), black) << y;
        }
    }
    EXPECT_EQ(ticks, 9);
    // The axis has 280 pixels and each tick four, columns 371 to 374. A total of 316 leaves no
    // black anywhere else.
    EXPECT_EQ(blackPixels, 280 + 9 * 4);
}

TEST(CLevel, WidgetShowsTheBarInsideItsBorder) {
    QWidget form;
    form.resize(400, 320);
    auto* level = new CLevel(&form);
    level->setGeometry(340, 20, 30, 280);
    EXPECT_EQ(level->barTop, 279);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    level->setLevel(255);
    EXPECT_EQ(level->barTop, 209);
    // The border takes one pixel on each side, so bar row 209 is widget row 210, and of the 280
    // rows 278 remain inside, 0 to 277.
    const QImage image = level->grab().toImage();
    EXPECT_EQ(image.pixel(0, 100), qRgb(0, 0, 0));           // border
    EXPECT_EQ(image.pixel(15, 100), qRgb(255, 255, 255));    // above the bar
    EXPECT_EQ(image.pixel(15, 1 + 209), qRgb(130, 255, 0));  // the bar's top row
    EXPECT_EQ(image.pixel(15, 1 + 277), qRgb(130, 255, 0));  // its last row
    EXPECT_EQ(image.pixel(28, 250), qRgb(130, 255, 0));
    EXPECT_EQ(image.pixel(29, 250), qRgb(0, 0, 0));
}

}  // namespace
