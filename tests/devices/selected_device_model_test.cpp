// The selected device's model: what it keeps between reads and ticks, and
// what it tells its observers.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <utility>
#include <vector>

#include "devices/SelectedDeviceModel.h"

namespace {

// Builds one read of the device for the tests below. An empty optional stands for a field this
// read did not bring, while kModelFailure or kLimitFailure stands for a field that was asked for
// and failed; the model treats the two differently. Fields not passed here keep their defaults.
DeviceIdentity identity(std::optional<uint16_t> model, std::optional<uint16_t> lower,
                        std::optional<uint16_t> upper) {
    DeviceIdentity read;
    read.model = model;
    read.lowerLimit = lower;
    read.upperLimit = upper;
    return read;
}

// One model object goes through all the steps, so each check also depends on what the earlier
// reads left behind.
TEST(SelectedDeviceModel, AFailedOrMissingReadKeepsTheLastModelAndLimits) {
    SelectedDeviceModel model;
    model.setIdentity(identity(1008, 10, 1600));
    model.clearIdentity();
    EXPECT_FALSE(model.identity().model.has_value()) << "the labels go blank";

    // A silent device: every field fails; the model read before stays, the
    // failed limits become the scale.
    model.setIdentity(identity(kModelFailure, kLimitFailure, kLimitFailure));
    // 1008 can only come from the first read: it outlived both clearIdentity() and a read whose
    // model failed.
    EXPECT_EQ(model.lastModel(), 1008);
    EXPECT_EQ(model.lowerLimit(), kLimitFailure);
    EXPECT_EQ(model.upperLimit(), kLimitFailure);

    // A read without the limits leaves them as they were.
    model.setIdentity(identity(1005, std::nullopt, std::nullopt));
    EXPECT_EQ(model.lastModel(), 1005);
    // Still the failure from the read before, not 1600: an absent limit changes nothing, whereas a
    // failed one overwrites.
    EXPECT_EQ(model.upperLimit(), kLimitFailure);
    EXPECT_EQ(model.identity().model, 1005);
}

// The ticks are fed in order to a fresh model; the other fields are what it must hold after the
// last one.
struct TickCase {
    const char* name;
    std::vector<TickValues> ticks;  // at seconds 100, 101, ...
    // From the last answered tick, or 0 if none was answered.
    float pressure;
    // The second of the last answered tick; silent ticks do not move it.
    std::optional<int64_t> valuesUtc;
    // True when the last tick was silent but an earlier one had been answered.
    bool stale;
};

class SelectedDeviceModelTicks : public ::testing::TestWithParam<TickCase> {};

// For SilentSince, the answer at 100 gives 35.5 and the silence at 101 changes neither value nor
// time, so valuesUtc() stays 100 and the values turn stale.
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

// In each tick the first member tells whether the device answered and the second is the pressure.
// Back is answered at 100, silent at 101 and answered at 102, so it ends with 3.0, 102 and not
// stale. The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedDeviceModelTicks,
    ::testing::Values(
        TickCase{"NoAnswerYet", {{false, 0, 0}, {false, 0, 0}}, 0.0f, std::nullopt, false},
        TickCase{"Answered", {{false, 0, 0}, {true, 35.5f, 20.1f}}, 35.5f, 101, false},
        TickCase{"SilentSince", {{true, 35.5f, 20.1f}, {false, 0, 0}}, 35.5f, 100, true},
        TickCase{"Back", {{true, 1, 2}, {false, 0, 0}, {true, 3, 4}}, 3.0f, 102, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The silent second tick makes the values stale first, so the clearing has both a time and a stale
// mark to remove.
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

// The spy counts two signals for two equal states: setLinkState() does not drop a repeat.
TEST(SelectedDeviceModel, TellsEachLinkStateEvenARepeatedOne) {
    SelectedDeviceModel model;
    QSignalSpy changed(&model, &SelectedDeviceModel::linkStateChanged);
    const LinkState silent{LineEvent{LineOutcome::NoAnswer}};
    model.setLinkState(silent);
    model.setLinkState(silent);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model.linkState(), silent);
    EXPECT_EQ(linkStateText(model.linkState()), "Нет ответа");
}

// The port lost and found again: the pane's word for the loss goes, and
// only that word; a state told after the loss stays.
struct PortLossCase {
    const char* name;
    std::vector<LinkState> before;  // told after the loss, before the port is back
    LinkState after;
    QString pane;
    // The signal is counted from setPortLost(true) on; the Answered state set before it is not
    // included.
    int told;  // changes told in all, the loss's included
};

class SelectedDeviceModelPortLoss : public ::testing::TestWithParam<PortLossCase> {};

// The model starts from Answered, so an empty final state in LostThenFound shows that finding the
// port does not bring back the state from before the loss.
TEST_P(SelectedDeviceModelPortLoss, EndsWithThePanesState) {
    const PortLossCase& c = GetParam();
    SelectedDeviceModel model;
    model.setLinkState({LineEvent{LineOutcome::Answered}});
    QSignalSpy changed(&model, &SelectedDeviceModel::linkStateChanged);
    model.setPortLost(true);
    EXPECT_TRUE(model.linkState().portLost());
    EXPECT_EQ(linkStateText(model.linkState()), "Порт потерян");
    for (const LinkState& state : c.before) {
        model.setLinkState(state);
    }
    // With the loss still shown, this empties the state and tells a second change. In
    // PolledMeanwhile the second change was NoAnswer, which had already replaced the loss, so this
    // call tells nothing and the count stays 2.
    model.setPortLost(false);
    EXPECT_EQ(model.linkState(), c.after);
    EXPECT_FALSE(model.linkState().portLost());
    EXPECT_EQ(linkStateText(model.linkState()), c.pane);
    EXPECT_EQ(changed.count(), c.told);
    // Stops here if nothing was told, since last() on an empty list is not allowed.
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).value<LinkState>(), c.after) << "observers hear the last state";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedDeviceModelPortLoss,
    ::testing::Values(PortLossCase{"LostThenFound", {}, LinkState{}, "", 2},
                      PortLossCase{"PolledMeanwhile",
                                   {LinkState{LineEvent{LineOutcome::NoAnswer}}},
                                   LinkState{LineEvent{LineOutcome::NoAnswer}},
                                   "Нет ответа",
                                   2},
                      PortLossCase{
                          "SearchedMeanwhile",
                          {LinkState{SearchReport{7, ProbeResult::Outcome::Damaged, std::nullopt}}},
                          LinkState{SearchReport{7, ProbeResult::Outcome::Damaged, std::nullopt}},
                          "7 : Ошибка CRC",
                          2}),
    [](const auto& info) { return std::string(info.param.name); });

// Each state in the pane's words.
TEST(LinkState, IsWordedForThePane) {
    // An Exception reads the same as no answer, its code unshown. A search report puts the address
    // first, and a code in its third member replaces "Нет ошибок" even when the outcome is
    // Identified.
    const std::vector<std::pair<LinkState, QString>> cases = {
        {LinkState{}, ""},
        {LinkState{LineEvent{LineOutcome::Answered}}, "Нет ошибок"},
        {LinkState{LineEvent{LineOutcome::DamagedReply}}, "Ошибка CRC"},
        {LinkState{LineEvent{LineOutcome::Exception, 2}}, "Нет ответа"},
        {LinkState{LineEvent{LineOutcome::PortLost}}, "Порт потерян"},
        {LinkState{PortNotOpen{}}, "Порт не открыт"},
        {LinkState{SearchReport{1, ProbeResult::Outcome::Identified, std::nullopt}},
         "1 : Нет ошибок"},
        {LinkState{SearchReport{247, ProbeResult::Outcome::NoAnswer, std::nullopt}},
         "247 : Нет ответа"},
        {LinkState{SearchReport{12, ProbeResult::Outcome::Damaged, std::nullopt}},
         "12 : Ошибка CRC"},
        {LinkState{SearchReport{5, ProbeResult::Outcome::Identified, 0x01}},
         "5 : Запрос идентификации (функция 17) не принят: шлюз или датчик его не поддерживает"},
    };
    // The expected text is printed on a failure, because the loop itself does not tell which case
    // it was at.
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(linkStateText(state), text) << text.toStdString();
    }
}

}  // namespace
