// The pure arithmetic of a tick and of the typed address.

#include <gtest/gtest.h>

#include <cmath>

#include "devices/DeviceListCommands.h"
#include "devices/SelectedDevice.h"
#include "devices/SelectedDeviceTicks.h"
#include "session/Session.h"
#include "window/ChartControls.h"

namespace {

struct TruncationCase {
    float pressureIn;
    float pressureShown;
    float temperatureIn;
    float temperatureShown;
};

class TruncationTest : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(TruncationTest, CutsTowardZero) {
    const TruncationCase& c = GetParam();
    EXPECT_EQ(truncatePressure(c.pressureIn), c.pressureShown);
    EXPECT_EQ(truncateTemperature(c.temperatureIn), c.temperatureShown);
    // EXPECT_EQ takes -0 and 0 as equal, so the sign bit is looked at on its own.
    EXPECT_FALSE(std::signbit(truncatePressure(c.pressureIn)) && c.pressureShown == 0.0f)
        << "a cut to zero shows 0, not -0";
}

INSTANTIATE_TEST_SUITE_P(Values, TruncationTest,
                         ::testing::Values(TruncationCase{101.3259f, 101.32f, 23.96f, 23.9f},
                                           TruncationCase{12.349f, 12.34f, -4.27f, -4.2f},
                                           TruncationCase{-0.005f, 0.0f, -0.05f, 0.0f},
                                           TruncationCase{0.004f, 0.0f, 0.09f, 0.0f},
                                           TruncationCase{-12.349f, -12.34f, 99.99f, 99.9f},
                                           TruncationCase{1600.0f, 1600.0f, -40.0f, -40.0f},
                                           TruncationCase{42.42f, 42.42f, 21.7f, 21.7f},
                                           TruncationCase{0.29f, 0.29f, -0.3f, -0.3f}));

TEST(TruncationTest, NoNumberStaysNoNumber) {
    EXPECT_TRUE(std::isnan(truncatePressure(NAN)));
    // Scaled by 100 this would overflow a float, so a value this large has to pass through as it
    // is.
    EXPECT_EQ(truncatePressure(3.4e38f), 3.4e38f);
}

struct LabelCase {
    int timeScale;
    int offsets[5];  // j = 0..4
};

class TimeLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TimeLabelTest, OffsetsFromTheRight) {
    const LabelCase& c = GetParam();
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(chart_controls::timeLabelOffset(c.timeScale, j), c.offsets[j]) << "j=" << j;
    }
}

// The offsets fit timeScale * j / 4 in whole numbers: for 7 and j = 3 that is 21 / 4 = 5, while
// dividing first would give 1 * 3 = 3. Multiplying first also puts j = 4 exactly at the full
// scale.
INSTANTIATE_TEST_SUITE_P(Scales, TimeLabelTest,
                         ::testing::Values(LabelCase{300, {0, 75, 150, 225, 300}},
                                           LabelCase{600, {0, 150, 300, 450, 600}},
                                           LabelCase{1, {0, 0, 0, 0, 1}},
                                           LabelCase{7, {0, 1, 3, 5, 7}}));

struct AddressCase {
    const char* typed;
    int address;  // -1: refused
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, OnlyADevicesOwnAddress) {
    const std::optional<uint8_t> address = parseDeviceAddress(QString::fromUtf8(GetParam().typed));
    // An empty result becomes -1, which no uint8_t can hold, so a refusal can't be taken for an
    // address.
    EXPECT_EQ(address ? *address : -1, GetParam().address);
}

// Addresses run from 1 to 247. 256 and 300 would turn into 0 and 44 in eight bits, so the range
// has to be checked before narrowing. Leading zeros and outer blanks are accepted; signs, inner
// blanks and letters are not.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddressTest,
    ::testing::Values(AddressCase{"5", 5}, AddressCase{"1", 1}, AddressCase{"247", 247},
                      AddressCase{"007", 7}, AddressCase{" 12 ", 12}, AddressCase{"\t7", 7},
                      AddressCase{"0", -1}, AddressCase{"248", -1}, AddressCase{"300", -1},
                      AddressCase{"256", -1}, AddressCase{"0300", -1}, AddressCase{"ab", -1},
                      AddressCase{"", -1}, AddressCase{" 12x", -1}, AddressCase{"+9", -1},
                      AddressCase{"-1", -1}, AddressCase{"1 2", -1}, AddressCase{"Д5", -1}));

// The last decimal digit decides: 1080 holds an 8 in another place and is refused, and 65528 is
// the largest 16-bit number that ends in 8.
TEST(ModelRuleTest, LastDecimalDigitEight) {
    EXPECT_TRUE(hasCalibrations(1008));
    EXPECT_TRUE(hasCalibrations(8));
    EXPECT_TRUE(hasCalibrations(65528));
    EXPECT_FALSE(hasCalibrations(1007));
    EXPECT_FALSE(hasCalibrations(1080));
    EXPECT_FALSE(hasCalibrations(0));
}

}  // namespace
