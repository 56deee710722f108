// The polling ticks on the real form against vorn-sim: values, link state,
// samples and gaps, time labels, level bar, chart, edits.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTime>
#include <string>

#include "tests/devices/FormFixture.h"
#include "window/CLevel.h"
#include "window/CMyStatusBar.h"
#include "window/Graphic.h"
#include "window/TrendPanel.h"

namespace {

using namespace std::chrono_literals;

// Describes one simulated device at address 1 with serial 77 and a span of 0 to 100, so a pressure
// is also its percentage of the span. The values are text to keep the exact decimals. `extra` is
// appended as it stands, so it has to begin with its own comma.
std::string fixedDevice(const char* pressure, const char* temperature, const char* extra = "") {
    return std::string("addr=1,serial=77,lower=0,upper=100,behaviour=fixed,pressure=") + pressure +
           ",temperature=" + temperature + extra;
}

class SelectedDeviceTicksTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        // Shortens the polling period from the default to 100 so that waits for several samples
        // stay quick; TicksComeOnceASecond sets the default again for itself.
        cycle().setPeriod(100);
    }

    QString linkPane() const { return parts.statusBar->paneText(CMyStatusBar::LinkPane); }

    // Seconds of the day shown by time label i (left to right).
    int labelSeconds(size_t i) const {
        // Text that is no time parses to an invalid QTime, which counts as 0 seconds, the same as
        // midnight. A caller that needs a real label has to check first that it is not empty.
        return QTime::fromString(parts.timeLabels[i]->text(), "HH:mm:ss").msecsSinceStartOfDay() /
               1000;
    }
};

struct ShownCase {
    const char* pressure;
    const char* temperature;
    const char* pressureText;
    const char* temperatureText;
    float pressureValue;
    float temperatureValue;
};

class TruncationOnTheLineTest : public SelectedDeviceTicksTest,
                                public ::testing::WithParamInterface<ShownCase> {};

TEST_P(TruncationOnTheLineTest, ShowsAndRecordsTheTruncatedValues) {
    const ShownCase& c = GetParam();
    openLine({fixedDevice(c.pressure, c.temperature)});
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(1));
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() == c.pressureText; }));

    EXPECT_EQ(parts.temperatureEdit->text(), c.temperatureText);
    EXPECT_EQ(view->pressure, c.pressureValue);
    EXPECT_EQ(view->temperature, c.temperatureValue);
    EXPECT_EQ(history().pressure(0), c.pressureValue);
    EXPECT_EQ(history().temperature(0), c.temperatureValue);
    // The history identifies the device by its serial 77, not by the address 1 it was selected
    // with.
    EXPECT_EQ(history().deviceNumber(0), 77);
    EXPECT_EQ(linkPane(), "Нет ошибок");
}

INSTANTIATE_TEST_SUITE_P(
    Values, TruncationOnTheLineTest,
    ::testing::Values(ShownCase{"101.3259", "23.96", "101.32", "23.9", 101.32f, 23.9f},
                      ShownCase{"12.349", "-4.27", "12.34", "-4.2", 12.34f, -4.2f},
                      ShownCase{"-0.005", "1234567", "0", "1.23457e+06", 0.0f, 1234567.0f}));

TEST_F(SelectedDeviceTicksTest, NoAnswerKeepsTheEditsStaleAndRecordsAGap) {
    openLine({"addr=9,behaviour=silent"});
    // The silent device supplies no value, so an earlier reading is put in by hand; with its time
    // far in the past the edits have an age to show.
    view->pressure = 12.5f;
    view->temperature = 3.5f;
    view->valuesUtc = 1'700'000'000;
    view->updateData(false);
    selectDevice(9);
    ASSERT_TRUE(waitForSamples(2));
    EXPECT_EQ(linkPane(), "Нет ответа");
    EXPECT_TRUE(parts.pressureEdit->text().startsWith("12.5 ("));
    EXPECT_TRUE(parts.temperatureEdit->text().startsWith("3.5 ("));
    EXPECT_EQ(history().pressure(1), NO_VALUE);
    EXPECT_EQ(history().temperature(1), NO_VALUE);
}

TEST_F(SelectedDeviceTicksTest, ADamagedAnswerIsAGapWithItsOwnLinkState) {
    openLine({"addr=6,serial=3,behaviour=badcrc"});
    selectDevice(6);
    ASSERT_TRUE(waitForSamples(2));
    EXPECT_EQ(linkPane(), "Ошибка CRC");
    EXPECT_TRUE(isNoValue(history().pressure(0)));
    EXPECT_TRUE(isNoValue(history().temperature(1)));
    // Gaps count as ticks too, so the chart stays level with the sample counter though no value
    // arrived.
    EXPECT_EQ(parts.chart->tickCount, static_cast<int>(history().sampleCounter()));
}

// On a shared line a reply may pass the CRC test and still be none of the
// polled device's: another device's (the next address) or one to another
// function. Neither is ever shown or recorded as the device's value.
class ForeignReplyTest : public SelectedDeviceTicksTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignReplyTest, IsNoAnswerAGapAndTheLastGoodValueStays) {
    // Values that move from tick to tick, so that a foreign one would show.
    openLine({"addr=1,serial=5,lower=0,upper=5000", "addr=2,serial=6,lower=0,upper=5000"});
    selectDevice(1);
    ASSERT_TRUE(WaitUntil([&] { return linkPane() == "Нет ошибок" && history().size() >= 2; }));

    sim->setFault(1, GetParam());
    // Ticks asked before the fault may still bring good values: the first
    // tick shown without an answer starts what is checked.
    ASSERT_TRUE(WaitUntil([&] { return linkPane() == "Нет ответа"; }));
    // Index of the newest sample, itself a gap already. At least two samples existed before the
    // fault, so first - 1 is valid below.
    const size_t first = history().size() - 1;
    // The last good value stays, stale: its age follows it.
    auto valueOf = [](const QLineEdit* edit) { return edit->text().section(" (", 0, 0); };
    // The text before " (" is the value: "50 (3 с назад)" gives "50", and a text without an age
    // comes back whole. Comparing that part lets the age grow during the wait.
    const QString pressureShown = valueOf(parts.pressureEdit);
    const QString temperatureShown = valueOf(parts.temperatureEdit);
    const float pressure = view->pressure;
    ASSERT_TRUE(waitForSamples(first + 6));
    // The simulator's own log has to name the fault, or the gaps could come from some other
    // silence.
    ASSERT_TRUE(sim->waitForLogLine(std::string("FAULT ") + GetParam() + " 1"));

    EXPECT_EQ(linkPane(), "Нет ответа");
    EXPECT_EQ(valueOf(parts.pressureEdit), pressureShown);
    EXPECT_EQ(valueOf(parts.temperatureEdit), temperatureShown);
    EXPECT_TRUE(view->valuesStale);
    EXPECT_EQ(view->pressure, pressure);
    for (size_t i = first; i < history().size(); ++i) {
        EXPECT_EQ(history().pressure(i), NO_VALUE) << "sample " << i;
        EXPECT_EQ(history().temperature(i), NO_VALUE) << "sample " << i;
    }
    // The sample before is still a good one, so the gap began exactly where the form first
    // reported no answer.
    EXPECT_FALSE(isNoValue(history().pressure(first - 1)));

    // The device's own replies again: its values come back, and move on.
    sim->setFault(1, "none");
    // A changed text is required besides a good link state, since the value from before the fault
    // could otherwise pass for a new reading.
    EXPECT_TRUE(WaitUntil([&] {
        return linkPane() == "Нет ошибок" && !view->valuesStale &&
               parts.pressureEdit->text() != pressureShown;
    }));
    EXPECT_FALSE(isNoValue(history().pressure(history().size() - 1)));
}

// Test names in GoogleTest may not contain hyphens, so the fault names are mapped to plain words.
INSTANTIATE_TEST_SUITE_P(Faults, ForeignReplyTest,
                         ::testing::Values("other-address", "other-function"),
                         [](const auto& info) {
                             return std::string(info.param) == "other-address" ? "OtherDevice"
                                                                               : "OtherFunction";
                         });

TEST_F(SelectedDeviceTicksTest, LevelOfAQuarterOfTheSpan) {
    openLine({fixedDevice("25.5", "20")});
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(1));
    ASSERT_TRUE(WaitUntil([&] { return parts.levelBar->barTop != 279; }));
    EXPECT_EQ(CLevel::levelValue(view->pressure, view->shownDevice().upperLimit(),
                                 view->shownDevice().lowerLimit()),
              255);
    // Zero gives 280 and half the span 140 in the tests below. Here 25.5 of 100 is 255
    // thousandths, 280 * 0.255 = 71.4, and the top stands at 280 - 71 = 209.
    EXPECT_EQ(parts.levelBar->barTop, 209);
}

// 0.004 is cut to 0 by the two-decimal rule. Such a zero is still a reading: it is shown, recorded
// and counted by the chart.
TEST_F(SelectedDeviceTicksTest, ATickThatTruncatesToZeroStillAdvancesTheChart) {
    openLine({fixedDevice("0.004", "0.01")});
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(3));
    // Ticks run whole on the main thread: between two of them the chart has
    // counted every recorded sample.
    EXPECT_EQ(parts.chart->tickCount, static_cast<int>(history().size()));
    // The offset falls by one per tick from 300: after three ticks it is 297.
    EXPECT_EQ(parts.chart->liveOffset, 300 - parts.chart->tickCount);
    EXPECT_EQ(history().sampleCounter(), history().size());
    EXPECT_EQ(parts.levelBar->barTop, 280);
    EXPECT_EQ(parts.pressureEdit->text(), "0");
}

TEST_F(SelectedDeviceTicksTest, TheStopEmptiesTheValuesAndLeavesTheBarAndTheChart) {
    openLine({fixedDevice("50", "20")});
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(2));
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() == "50"; }));
    ASSERT_EQ(parts.levelBar->barTop, 140);

    parts.connectionList->selectionModel()->select(LineIndex(parts.connectionList, 0),
                                                   QItemSelectionModel::ClearAndSelect);
    QTest::mouseClick(parts.deleteButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return view->session().workers().running() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text().isEmpty(); }));

    EXPECT_EQ(parts.temperatureEdit->text(), "");
    // The member falls to 0 while the edit is empty, so the empty text means no reading and
    // differs from the "0" shown for a real zero.
    EXPECT_EQ(view->pressure, 0.0f);
    // Still the top for 50 of 100: stopping does not redraw the level as zero, which would give
    // 280.
    EXPECT_EQ(parts.levelBar->barTop, 140);
    EXPECT_EQ(parts.chart->tickCount, static_cast<int>(history().size()));
}

// No value is no reading: the edits stay empty until the device answers,
// and a value whose device has fallen silent is grey and says how old it is,
// as the table of all devices does, until it answers again.
TEST_F(SelectedDeviceTicksTest, AValueIsShownOnceAnsweredAndGreysWithItsAgeWhenTheDeviceFallsSilent) {
    openLine({fixedDevice("50", "20")});
    EXPECT_EQ(parts.pressureEdit->text(), "");
    EXPECT_EQ(parts.temperatureEdit->text(), "");
    // Taken before the device is selected; if it were grey already, the colour checks below would
    // prove nothing.
    const QColor normal = parts.pressureEdit->palette().color(QPalette::Text);
    ASSERT_NE(normal, QColor(Qt::gray));
    sim->setFault(1, "silent");
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(3));
    EXPECT_EQ(linkPane(), "Нет ответа");
    EXPECT_EQ(parts.pressureEdit->text(), "");
    EXPECT_EQ(parts.temperatureEdit->text(), "");

    sim->setFault(1, "none");
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() == "50"; }, 10s));
    EXPECT_EQ(parts.temperatureEdit->text(), "20");
    EXPECT_EQ(parts.pressureEdit->palette().color(QPalette::Text), normal);

    sim->setFault(1, "silent");
    const QRegularExpression stale(R"(^(50|20) \(\d+ с назад\)$)");
    ASSERT_TRUE(WaitUntil([&] { return stale.match(parts.pressureEdit->text()).hasMatch(); }, 10s))
        << parts.pressureEdit->text().toStdString();
    EXPECT_TRUE(parts.pressureEdit->text().startsWith("50 ("));
    EXPECT_TRUE(stale.match(parts.temperatureEdit->text()).hasMatch())
        << parts.temperatureEdit->text().toStdString();
    EXPECT_TRUE(parts.temperatureEdit->text().startsWith("20 ("));
    for (const QLineEdit* edit : {parts.pressureEdit, parts.temperatureEdit}) {
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::gray));
        EXPECT_EQ(edit->cursorPosition(), 0) << "the value itself shows";
    }
    // The age grows without a poll: the silent device is asked less often.
    const QString first = parts.pressureEdit->text();
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() != first; }, 10s));
    EXPECT_TRUE(stale.match(parts.pressureEdit->text()).hasMatch());
    // Reading the form back takes a stale value as shown, not as a typo.
    parts.timeScaleEdit->setText("600");
    // "50 (3 с назад)" is no plain number, so a strict reading of the form would raise a message
    // here.
    EXPECT_TRUE(recordingPrompts().messages.empty());
    EXPECT_EQ(view->timeScaleValue, 600);

    sim->setFault(1, "none");
    // The limit is wider than the 10 s above because a device that has gone silent is asked less
    // often, and its next poll may be far off.
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() == "50"; }, 90s));
    EXPECT_EQ(parts.pressureEdit->palette().color(QPalette::Text), normal);
}

TEST_F(SelectedDeviceTicksTest, TimeLabelsStandAQuarterOfTheScaleApart) {
    openLine({fixedDevice("50", "20")});
    parts.chart->timeScale = 600;
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(1));
    ASSERT_FALSE(parts.timeLabels[4]->text().isEmpty());
    for (size_t i = 0; i < 4; ++i) {
        // Adding a day before the remainder keeps the distance right across midnight: 23:59:00 to
        // 00:01:30 is 90 - 86340 + 86400 = 150, a quarter of 600.
        const int apart = (labelSeconds(i + 1) - labelSeconds(i) + 86400) % 86400;
        EXPECT_EQ(apart, 150) << "labels " << i << " and " << i + 1;
    }
    // The right edge is the clock read after the sample time.
    const int right = labelSeconds(4);
    const int edge =
        QTime::fromString(QString::fromStdString(view->trend().rightEdgeTime().Format("%H:%M:%S")),
                          "HH:mm:ss")
            .msecsSinceStartOfDay() /
        1000;
    // The edge may be up to one second later than the label. An earlier edge fails too, as -1
    // wraps to 86399.
    EXPECT_LE((edge - right + 86400) % 86400, 1);
}

TEST_F(SelectedDeviceTicksTest, TheLightPenStopsTheLabelsButNotTheSamples) {
    openLine({fixedDevice("50", "20")});
    QTest::mouseClick(parts.lightPenBox, Qt::LeftButton);
    ASSERT_TRUE(parts.lightPenBox->isChecked());
    // A tick writes times, so an "x" that survives shows that no tick has touched the label.
    for (QLabel* label : parts.timeLabels) {
        label->setText("x");
    }
    const COleDateTime edge = view->trend().rightEdgeTime();
    const int offset = parts.chart->liveOffset;
    const int ticks = parts.chart->tickCount;

    selectDevice(1);
    ASSERT_TRUE(waitForSamples(3));
    for (QLabel* label : parts.timeLabels) {
        EXPECT_EQ(label->text(), "x");
    }
    EXPECT_TRUE(view->trend().rightEdgeTime() == edge);
    const int advanced = parts.chart->tickCount - ticks;
    EXPECT_EQ(advanced, static_cast<int>(history().size()));
    EXPECT_EQ(parts.chart->liveOffset, offset - advanced);

    QTest::mouseClick(parts.lightPenBox, Qt::LeftButton);
    // Counted after the pen is switched off, so that the next sample belongs to a tick with it
    // off.
    const size_t recorded = history().size();
    ASSERT_TRUE(waitForSamples(recorded + 1));
    EXPECT_NE(parts.timeLabels[4]->text(), "x");
}

TEST_F(SelectedDeviceTicksTest, AnUnchangedTimeScaleEditIsNotRewritten) {
    openLine({fixedDevice("50", "20")});
    // The spies are attached after the line is opened and before the device is selected, so they
    // count what the ticks change.
    QSignalSpy scaleEdits(parts.timeScaleEdit, &QLineEdit::textChanged);
    QSignalSpy pressureEdits(parts.pressureEdit, &QLineEdit::textChanged);
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(3));
    EXPECT_EQ(scaleEdits.count(), 0);
    EXPECT_EQ(pressureEdits.count(), 1) << "0 became 50 once";
}

TEST_F(SelectedDeviceTicksTest, TicksComeOnceASecond) {
    cycle().setPeriod(SelectedDeviceTicks::kDefaultPeriodMs);
    openLine({fixedDevice("50", "20")});
    selectDevice(1);
    ASSERT_TRUE(waitForSamples(1, 3s));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitForSamples(3, 4s));
    const qint64 twoTicks = clock.elapsed();
    // Two periods are nominally 2000 ms; the bounds allow for timer and polling delay yet exclude
    // one period or three.
    EXPECT_GT(twoTicks, 1700);
    EXPECT_LT(twoTicks, 2500);
    const COleDateTime first = history().time(0);
    const COleDateTime third = history().time(2);
    const int64_t apart = first.secondsTo(third);
    EXPECT_GE(apart, 1);
    EXPECT_LE(apart, 3);
}

}  // namespace
