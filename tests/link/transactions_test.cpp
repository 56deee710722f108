/*
 * Checks the link transactions without a device or simulator: baud rates against their codes, and
 * what each call returns when its context has no port. The contexts are built on the spot and
 * share no state, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/Transactions.h"

namespace {

struct BaudRow {
    uint32_t baud;
    uint8_t code;
};

class BaudCodes : public ::testing::TestWithParam<BaudRow> {};

TEST_P(BaudCodes, MapTheRate) {
    EXPECT_EQ(BaudCodeFor(GetParam().baud), GetParam().code);
}

// 2400 to 19200 map to codes 1 to 4; every other rate here gives 0, be it below the range (1200),
// between two valid rates (14400) or above (38400).
INSTANTIATE_TEST_SUITE_P(Rates, BaudCodes,
                         ::testing::Values(BaudRow{2400, 1}, BaudRow{4800, 2}, BaudRow{9600, 3},
                                           BaudRow{19200, 4}, BaudRow{110, 0}, BaudRow{1200, 0},
                                           BaudRow{14400, 0}, BaudRow{38400, 0}, BaudRow{0, 0}));

// Answered No, a calibration asks once, for its own kind, and sends nothing
// (there is no port at all here: any attempt to use it would crash).
TEST(Calibrate, AskedOnceForItsKindAndNoSendsNothing) {
    for (const CalibrationKind kind :
         {CalibrationKind::Zero, CalibrationKind::Range, CalibrationKind::Factory}) {
        DeviceContext context;
        context.address = 1;
        std::vector<CalibrationKind> asked;
        const int sent = Calibrate(kind, context, [&](CalibrationKind k) {
            asked.push_back(k);
            return false;
        });
        EXPECT_EQ(sent, 0);
        // Comparing the whole list checks count and kind together: a second question would make it
        // two entries long and fail.
        EXPECT_EQ(asked, std::vector<CalibrationKind>{kind});
    }
}

TEST(Calibrate, UnknownKindAsksNothing) {
    DeviceContext context;
    int asked = 0;
    // The callback would agree, so the 0 cannot come from a refusal; the untouched counter shows
    // the kind is rejected before asking.
    EXPECT_EQ(Calibrate(static_cast<CalibrationKind>(3), context,
                        [&](CalibrationKind) {
                            ++asked;
                            return true;
                        }),
              0);
    EXPECT_EQ(asked, 0);
}

TEST(Calibrate, YesWithoutAPortSendsNothing) {
    DeviceContext context;
    EXPECT_EQ(Calibrate(CalibrationKind::Zero, context, [](CalibrationKind) { return true; }), 0);
    EXPECT_EQ(Calibrate(CalibrationKind::Zero, context, ConfirmFn{}), 0);
}

TEST(Transactions, WithoutAPortGiveTheirFailureValues) {
    DeviceContext context;
    context.address = 1;
    EXPECT_EQ(ReadMeasurement(context).outcome, MeasurementResult::Outcome::NoAnswer);
    EXPECT_EQ(ReadModel(context), kModelFailure);
    EXPECT_EQ(ReadSerialNumber(context), kSerialFailure);
    EXPECT_EQ(ReadLowerLimit(context), kLimitFailure);
    EXPECT_EQ(ReadUpperLimit(context), kLimitFailure);
    // Writes report -1 here, the value the fault tests expect for silence; they expect -2 for a
    // damaged reply.
    EXPECT_EQ(WriteDeviceAddress(context, 2), -1);
    EXPECT_EQ(WriteBaudCode(context, 1), -1);
}

}  // namespace
