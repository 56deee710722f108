// The selected device's model: what it keeps between reads and ticks, and
// what it tells its observers.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <vector>

#include "devices/SelectedDeviceModel.h"

namespace {

DeviceIdentity identity(std::optional<uint16_t> model, std::optional<uint16_t> lower,
                        std::optional<uint16_t> upper) {
    DeviceIdentity read;
    read.model = model;
    read.lowerLimit = lower;
    read.upperLimit = upper;
    return read;
}

TEST(SelectedDeviceModel, AFailedOrMissingReadKeepsTheLastModelAndLimits) {
    SelectedDeviceModel model;
    model.setIdentity(identity(1008, 10, 1600));
    model.clearIdentity();
    EXPECT_FALSE(model.identity().model.has_value()) << "the labels go blank";

    // A silent device: every field fails; the model read before stays, the
    // failed limits become the scale.
    model.setIdentity(identity(kModelFailure, kLimitFailure, kLimitFailure));
    EXPECT_EQ(model.lastModel(), 1008);
    EXPECT_EQ(model.lowerLimit(), kLimitFailure);
    EXPECT_EQ(model.upperLimit(), kLimitFailure);

    // A read without the limits leaves them as they were.
    model.setIdentity(identity(1005, std::nullopt, std::nullopt));
    EXPECT_EQ(model.lastModel(), 1005);
    EXPECT_EQ(model.upperLimit(), kLimitFailure);
    EXPECT_EQ(model.identity().model, 1005);
}

struct TickCase {
    const char* name;
    std::vector<TickValues> ticks;  // at seconds 100, 101, ...
    float pressure;
    std::optional<int64_t> valuesUtc;
    bool stale;
};

class SelectedDeviceModelTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(SelectedDeviceModelTicks, KeepTheLastAnswer) {
    const TickCase& c = GetParam();
    SelectedDeviceModel model;
    QSignalSpy ticked(&model, &SelectedDeviceModel::ticked);
    int64_t utc = 100;
    for (const TickValues& values : c.ticks) {
        model.tick(values, utc++);
    }
    EXPECT_EQ(ticked.count(), static_cast<int>(c.ticks.size())) << "every tick is told";
    EXPECT_EQ(model.pressure(), c.pressure);
    EXPECT_EQ(model.valuesUtc(), c.valuesUtc);
    EXPECT_EQ(model.valuesStale(), c.stale);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedDeviceModelTicks,
    ::testing::Values(
        TickCase{"NoAnswerYet", {{false, 0, 0}, {false, 0, 0}}, 0.0f, std::nullopt, false},
        TickCase{"Answered", {{false, 0, 0}, {true, 35.5f, 20.1f}}, 35.5f, 101, false},
        TickCase{"SilentSince", {{true, 35.5f, 20.1f}, {false, 0, 0}}, 35.5f, 100, true},
        TickCase{"Back", {{true, 1, 2}, {false, 0, 0}, {true, 3, 4}}, 3.0f, 102, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectedDeviceModel, ClearedValuesAreNoValuesNotZero) {
    SelectedDeviceModel model;
    model.tick({true, 35.5f, 20.1f}, 100);
    model.tick({false, 0, 0}, 101);
    QSignalSpy cleared(&model, &SelectedDeviceModel::valuesCleared);
    model.clearValues();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_FALSE(model.valuesUtc().has_value());
    EXPECT_FALSE(model.valuesStale());
    // A silent tick after the clearing has nothing to make stale.
    model.tick({false, 0, 0}, 102);
    EXPECT_FALSE(model.valuesStale());
}

TEST(SelectedDeviceModel, TellsEachLinkStateEvenARepeatedOne) {
    SelectedDeviceModel model;
    QSignalSpy changed(&model, &SelectedDeviceModel::linkStateChanged);
    model.setLinkState("Нет ответа");
    model.setLinkState("Нет ответа");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model.linkState(), "Нет ответа");
}

}  // namespace
