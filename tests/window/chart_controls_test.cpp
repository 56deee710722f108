/*
 * Checks the chart's controls the way a user works them: light pen, scroll buttons, readout, time
 * axis and scale edits. tick() and poll() feed the chart's history, clicks and text go to the
 * widgets, and results are read from the chart's fields, the labels and rendered pixels. Samples
 * lie one second apart unless a test puts in a pause. The chart covers x 460 to 759 and y 25 to
 * 244 of the form, and the time scale is the number of samples across those 300 columns. Ticks
 * come before the light pen, since switching it on keeps the offset and count of that moment.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "recording/LocalTime.h"
#include "tests/window/FrameTest.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"
#include "window/ChartControls.h"
#include "window/Graphic.h"
#include "window/TrendPanel.h"

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    // No removal is needed: Qt drops a filter when the filter object is destroyed, so a counter
    // may live on the test's stack.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // False passes the event on, so the widget still paints while it is counted.
        return false;
    }
};

const QColor kRed(255, 0, 0);

// Columns of the chart's picture that hold the red cursor, on row `y`.
std::vector<int> redColumns(Graphic& chart, int y) {
    // Drawn into an image of the chart's own size, so columns and rows count from the chart's
    // corner, not the form's: form x 700 is column 240 here. Comparing with pure red leaves out
    // any blended pixel.
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y) == kRed) {
            columns.push_back(x);
        }
    }
    return columns;
}

// Adds a chart in sight to the exposed window, and the helpers that feed and click it. `chart` is
// a borrowed pointer to a widget of the form, so it is good only as long as `frame`.
class ChartControlsTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        // A failed ASSERT leaves only the function it stands in. Without this check the lines
        // below would go on with parts that were not looked up.
        if (HasFatalFailure()) {
            return;
        }
        chart = parts.chart;
        // The trend panel in sight, so that the chart really paints; the
        // button comes alive with the first selected device.
        parts.trendButton->setEnabled(true);
        QTest::mouseClick(parts.trendButton, Qt::LeftButton);
        ASSERT_FALSE(!view->trendShown());
    }

    // What the polling does for each answered tick: record, advance the
    // chart (live or frozen), count the tick. Sample i has pressure i / 4
    // and temperature i / 8 - 10; sample `gapAt` has no value.
    void tick(int n, int gapAt = -1) {
        // The index comes from the history's size, so a second call goes on where the first ended:
        // after tick(600), tick(5) records samples 600 to 604. Steps of 1/4 and 1/8 are exact in a
        // float, so readouts can be compared as text: sample 598 gives 149.5 and 64.75.
        MeasurementHistory& history = chart->history();
        history.currentDeviceNumber = 1;
        for (int i = 0; i < n; ++i) {
            const int index = static_cast<int>(history.size());
            const bool gap = index == gapAt;
            const float pressure = gap ? NO_VALUE : static_cast<float>(index) * 0.25f;
            const float temperature = gap ? NO_VALUE : static_cast<float>(index) * 0.125f - 10.0f;
            history.record(start.addSeconds(index), pressure, temperature);
            // Frozen ticks are still counted: 600 before the switch and 5 after it give a live
            // offset of 300 - 605 once the box is unticked.
            if (parts.lightPenBox->isChecked()) {
                chart->advanceFrozen();
            } else {
                chart->advance();
            }
            history.advanceCounter();
        }
    }

    // One tick as the polling makes it, through the form: record, show,
    // count. No values: a tick without an answer.
    void poll(int64_t utc, std::optional<std::pair<float, float>> values) {
        MeasurementHistory& history = chart->history();
        history.currentDeviceNumber = 1;
        TickValues shown;
        if (values) {
            shown = {true, values->first, values->second};
            history.recordUtc(utc, values->first, values->second);
        } else {
            history.recordUtc(utc, NO_VALUE, NO_VALUE);
        }
        // Goes through the view, which also renews the time labels; tick() above works on the
        // chart and the history directly.
        view->shownDevice().tick(shown, utc);
        history.advanceCounter();
    }

    QStringList timeLabelTexts() const {
        QStringList texts;
        for (QLabel* label : parts.timeLabels) {
            texts << label->text();
        }
        return texts;
    }

    // A click rather than setChecked(), so that clicked() is emitted as for a user. Each call
    // flips the box, so the outcome depends on its state before.
    void switchLightPen() { QTest::mouseClick(parts.lightPenBox, Qt::LeftButton); }

    // Sent straight to the view in its own coordinates, whatever widget lies at that point;
    // AClickOnTheChartGoesThroughToTheForm covers the way through the window.
    void clickForm(int x, int y) {
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    }

    // Needs `samples` of 1 or more, as the chart turns 0 and less into 1 and the check would fail.
    // A failed ASSERT ends just this helper; the calling test goes on.
    void setTimeScale(int samples) {
        parts.timeScaleEdit->setText(QString::number(samples));
        ASSERT_EQ(chart->timeScale, samples);
    }

    Graphic* chart = nullptr;
    // Sample i of tick() lies i seconds after this, so sample 599 was taken at 12:09:59.
    const COleDateTime start{2024, 3, 1, 12, 0, 0};
};

// 600 ticks at 300 samples a width put the live offset at 300 - 600 = -300, and the switch copies
// offset and count. The two scrolls move the live offset too, by 10 each, so the 300 - 605 checked
// below shows that unticking works it out anew from the tick count.
TEST_F(ChartControlsTest, TheLightPenFreezesThePictureAndUntickingReturnsToLive) {
    tick(600);
    ASSERT_EQ(chart->liveOffset, -300);
    EXPECT_FALSE(parts.backButton->isEnabled());
    EXPECT_FALSE(parts.forwardButton->isEnabled());

    PaintCounter paints(chart);
    switchLightPen();
    ASSERT_TRUE(parts.lightPenBox->isChecked());
    EXPECT_TRUE(chart->frozen);
    EXPECT_EQ(chart->frozenOffset, -300);
    EXPECT_EQ(chart->frozenCount, 600);
    EXPECT_TRUE(parts.backButton->isEnabled());
    EXPECT_TRUE(parts.forwardButton->isEnabled());
    EXPECT_TRUE(parts.penReadout->isHidden());

    // Scrolling and ticks while frozen leave no trace in the live picture.
    QTest::mouseClick(parts.backButton, Qt::LeftButton);
    QTest::mouseClick(parts.backButton, Qt::LeftButton);
    tick(5);
    // Pending paints are delivered first, so that the count shows only what the unticking causes.
    QCoreApplication::processEvents();
    paints.count = 0;
    switchLightPen();
    ASSERT_FALSE(parts.lightPenBox->isChecked());
    EXPECT_FALSE(chart->frozen);
    EXPECT_EQ(chart->liveOffset, 300 - 605);
    EXPECT_EQ(chart->frozenCount, 600) << "the frozen picture is not touched";
    EXPECT_FALSE(parts.backButton->isEnabled());
    EXPECT_FALSE(parts.forwardButton->isEnabled());
    EXPECT_TRUE(parts.penReadout->isHidden());
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 0) << "the picture changes only at the next tick";

    const int offsetBefore = chart->liveOffset;
    QTest::mouseClick(parts.backButton, Qt::LeftButton);  // disabled now
    EXPECT_EQ(chart->liveOffset, offsetBefore);
}

// One click of the light pen on the form, on 600 ticks frozen.
struct PenRow {
    const char* name;
    int timeScale;
    QPoint click;  // form coordinates
    // Counts from 1: the readout shows history sample penSample - 1, so 599 reads 12:09:58 and 0
    // has no sample behind it.
    int penSample;
    const char* readout;  // empty: the readout is emptied
};

void PrintTo(const PenRow& row, std::ostream* out) {
    *out << row.name;
}

class LightPenTest : public ChartControlsTest, public ::testing::WithParamInterface<PenRow> {};

TEST_P(LightPenTest, AClickPicksTheSampleUnderIt) {
    // The rows follow 600 - (760 - x) * timeScale / 300. For x 700 that is 600 - 60 = 540 at a
    // scale of 300, and 600 - 120 = 480 at 600.
    const PenRow& row = GetParam();
    // The gap is history sample 299, which the pen reaches as 300, the left column at a scale of
    // 300.
    tick(600, /*gapAt=*/299);
    switchLightPen();
    setTimeScale(row.timeScale);
    // A place that no click in the rows gives, so a readout that moved can be told from one
    // emptied where it stood.
    parts.penReadout->setGeometry(450, 5, 40, 15);
    parts.penReadout->setText("before");
    parts.penReadout->show();

    clickForm(row.click.x(), row.click.y());

    EXPECT_EQ(chart->penSample, row.penSample);
    if (*row.readout != '\0') {
        EXPECT_EQ(parts.penReadout->text(), QString::fromUtf8(row.readout));
        EXPECT_EQ(parts.penReadout->geometry(), QRect(row.click.x() - 60, 5, 170, 15));
    } else {
        // No such sample: emptied where it stood.
        EXPECT_EQ(parts.penReadout->text(), "");
        EXPECT_EQ(parts.penReadout->geometry(), QRect(450, 5, 40, 15));
    }
    EXPECT_TRUE(parts.penReadout->isVisible());
}

// At 600 a column spans two samples, so the last one gives 598 and not 599. The left column then
// gives 0, which stands before the first sample and empties the readout.
INSTANTIATE_TEST_SUITE_P(
    Rows, LightPenTest,
    ::testing::Values(
        PenRow{"Right_edge", 300, {759, 100}, 599, "12:09:58  149.5 кПа  64.75 °C"},
        PenRow{"At_700", 300, {700, 100}, 540, "12:08:59  134.75 кПа  57.375 °C"},
        PenRow{"At_700_of_600", 600, {700, 100}, 480, "12:07:59  119.75 кПа  49.875 °C"},
        PenRow{"Top_left_corner_a_gap", 300, {460, 25}, 300, "12:04:59  нет ответа"},
        PenRow{"Bottom_row", 300, {600, 244}, 440, "12:07:19  109.75 кПа  44.875 °C"},
        PenRow{"Before_the_first", 600, {460, 100}, 0, ""},
        PenRow{"Half_a_sample", 600, {759, 100}, 598, "12:09:57  149.25 кПа  64.625 °C"}),
    [](const auto& info) { return std::string(info.param.name); });

// A click outside the chart's area, or with the light pen off, changes nothing.
struct MissRow {
    const char* name;
    QPoint click;
    bool lightPen;
};

void PrintTo(const MissRow& row, std::ostream* out) {
    *out << row.name;
}

class LightPenMissTest : public ChartControlsTest, public ::testing::WithParamInterface<MissRow> {};

TEST_P(LightPenMissTest, ChangesNothing) {
    const MissRow& row = GetParam();
    tick(600);
    if (row.lightPen) {
        switchLightPen();
    }
    // A value no click here would pick: at 300 samples a width the columns stand for 300 to 599.
    chart->penSample = 7;
    parts.penReadout->setGeometry(450, 5, 40, 15);
    parts.penReadout->setText("before");
    parts.penReadout->show();
    // Showing the readout may leave paints waiting; they are spent before the counter starts. The
    // second round, after the click, catches a repaint that was only queued.
    QCoreApplication::processEvents();
    PaintCounter paints(chart);

    clickForm(row.click.x(), row.click.y());
    QCoreApplication::processEvents();

    EXPECT_EQ(chart->penSample, 7);
    EXPECT_EQ(parts.penReadout->text(), "before");
    EXPECT_EQ(parts.penReadout->geometry(), QRect(450, 5, 40, 15));
    EXPECT_EQ(paints.count, 0);
}

// Each of the first four points lies one pixel outside one edge of the area. The last lies well
// inside and misses only for want of the light pen.
INSTANTIATE_TEST_SUITE_P(Rows, LightPenMissTest,
                         ::testing::Values(MissRow{"Left_of_the_area", {459, 100}, true},
                                           MissRow{"Right_edge_is_outside", {760, 100}, true},
                                           MissRow{"Above", {600, 24}, true},
                                           MissRow{"Bottom_edge_is_outside", {600, 245}, true},
                                           MissRow{"Light_pen_off", {700, 100}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartControlsTest, AClickOnTheChartGoesThroughToTheForm) {
    tick(600);
    switchLightPen();
    // Through the window system, so that Qt finds the widget under the point.
    QWindow* window = frame->windowHandle();
    // The window takes coordinates of the frame, so the form's point is mapped up by whatever
    // offset the view has in it.
    const QPoint onChart = view->mapTo(frame.get(), QPoint(700, 100));
    // childAt() skips widgets that are transparent for mouse events, so finding the group here
    // means the chart lets clicks pass.
    ASSERT_EQ(view->childAt(700, 100), static_cast<QWidget*>(parts.trendGroup))
        << "the chart takes no clicks";
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onChart);
    EXPECT_EQ(chart->penSample, 540);
    EXPECT_EQ(parts.penReadout->text(), "12:08:59  134.75 кПа  57.375 °C");
}

TEST_F(ChartControlsTest, ASampleTheRingOverwroteSinceTheSwitchHasNoReading) {
    // A full history, recorded as the polling would but without the repaints.
    MeasurementHistory& history = chart->history();
    const int full = static_cast<int>(HISTORY_CAPACITY);
    for (int i = 0; i < full; ++i) {
        history.record(start.addSeconds(i), static_cast<float>(i % 1000) * 0.25f, 20.0f);
        history.advanceCounter();
    }
    // The loop leaves out advance(), so count and offset are set by hand to match: a width of 300
    // samples less the ticks.
    chart->tickCount = full;
    chart->liveOffset = 300 - full;
    switchLightPen();
    tick(10);  // overwrite samples 1 to 10
    // A scale that spans the whole ring puts the oldest samples at the left edge.
    setTimeScale(full - 5);
    // The left column stands for full - (full - 5) = 5, one of the ten overwritten samples.
    clickForm(460, 100);
    ASSERT_GE(chart->penSample, 1);
    ASSERT_LE(chart->penSample, 10);
    EXPECT_EQ(parts.penReadout->text(), "");

    // One column further is about (full - 5) / 300 samples later, which has to be past the
    // overwritten ones for this check to hold.
    clickForm(461, 100);
    ASSERT_GT(chart->penSample, 10);
    // penSample - 1 is the index of the recording loop, whose pressures repeat every 1000 samples.
    const float pressure = static_cast<float>((chart->penSample - 1) % 1000) * 0.25f;
    const QString time =
        QString::fromStdString(start.addSeconds(chart->penSample - 1).Format("%H:%M:%S"));
    EXPECT_EQ(parts.penReadout->text(),
              QString("%1  %2 кПа  20 °C").arg(time).arg(static_cast<double>(pressure)));
}

TEST_F(ChartControlsTest, TheCursorIsDrawnRedAtThePickedSampleOnlyWhenFrozen) {
    tick(600);
    EXPECT_TRUE(redColumns(*chart, 100).empty());
    switchLightPen();
    clickForm(700, 100);
    // Column 240 of the picture, three pixels wide.
    EXPECT_EQ(redColumns(*chart, 100), (std::vector<int>{239, 240, 241}));
    // The cursor moves with the frozen picture.
    QTest::mouseClick(parts.backButton, Qt::LeftButton);
    // One click scrolls by ten samples, which are ten columns at 300 a width.
    EXPECT_EQ(redColumns(*chart, 100), (std::vector<int>{249, 250, 251}));
    switchLightPen();
    tick(1);
    EXPECT_TRUE(redColumns(*chart, 100).empty());
}

TEST_F(ChartControlsTest, AClickRepaintsTheChartAtOnce) {
    tick(600);
    switchLightPen();
    // No processEvents() follows the click, so an update that was merely queued would still be
    // uncounted at the check.
    PaintCounter paints(chart);
    clickForm(700, 100);
    EXPECT_GE(paints.count, 1) << "painted before the handler returned";
}

// Scrolls after a click at x 700 on 600 ticks frozen.
struct ScrollRow {
    const char* name;
    int timeScale;
    int backClicks;  // negative: clicks on the forward button
    // 640 after the click, then 10 * 300 / timeScale further right for each back click: 10 at a
    // scale of 300, 5 at 600, 20 at 150.
    int readoutLeft;
    bool readoutShown;
};

void PrintTo(const ScrollRow& row, std::ostream* out) {
    *out << row.name;
}

class ScrollTest : public ChartControlsTest, public ::testing::WithParamInterface<ScrollRow> {};

TEST_P(ScrollTest, TheReadoutFollowsTheCursorAndHidesAtTheEdges) {
    const ScrollRow& row = GetParam();
    tick(600);
    switchLightPen();
    setTimeScale(row.timeScale);
    clickForm(700, 100);
    // The click places the readout 60 left of x 700, whatever the time scale.
    ASSERT_EQ(parts.penReadout->x(), 640);

    QPushButton* button = row.backClicks > 0 ? parts.backButton : parts.forwardButton;
    const int clicks = std::abs(row.backClicks);
    for (int i = 0; i < clicks; ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Scrolling gives the readout a width of 120, where the click gave 170. The place is checked
    // for hidden readouts too.
    EXPECT_EQ(parts.penReadout->geometry(), QRect(row.readoutLeft, 5, 120, 15));
    EXPECT_EQ(parts.penReadout->isVisible(), row.readoutShown);
    // Negative for forward clicks, ten samples a click: 24 forward give -300 - 240 = -540.
    const int moved = 10 * row.backClicks;
    EXPECT_EQ(chart->frozenOffset, -300 + moved);
    EXPECT_EQ(chart->liveOffset, -300 + moved);
}

// Rows sit on either side of each limit. On the right, 690 + 120 = 810 still shows and 820 hides;
// on the left, 400 shows and 390 hides. At 150 samples a width three clicks are 30 samples or 60
// columns, which also reaches 820.
INSTANTIATE_TEST_SUITE_P(Rows, ScrollTest,
                         ::testing::Values(ScrollRow{"Back_once", 300, 1, 650, true},
                                           ScrollRow{"Back_once_of_600", 600, 1, 645, true},
                                           ScrollRow{"Forward_once", 300, -1, 630, true},
                                           ScrollRow{"Back_to_right_edge_810", 300, 5, 690, true},
                                           ScrollRow{"Back_to_right_edge_820", 300, 6, 700, false},
                                           ScrollRow{"Forward_to_left_400", 300, -24, 400, true},
                                           ScrollRow{"Forward_to_left_390", 300, -25, 390, false},
                                           ScrollRow{"Back_of_150", 150, 3, 700, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Six clicks reach 700, the first hidden place, and one forward returns to 690, the last shown
// one. The position therefore has to be kept up while the readout is hidden.
TEST_F(ChartControlsTest, AHiddenReadoutComesBackWhenScrolledInside) {
    tick(600);
    switchLightPen();
    clickForm(700, 100);
    for (int i = 0; i < 6; ++i) {
        QTest::mouseClick(parts.backButton, Qt::LeftButton);
    }
    ASSERT_FALSE(parts.penReadout->isVisible());
    QTest::mouseClick(parts.forwardButton, Qt::LeftButton);
    EXPECT_EQ(parts.penReadout->x(), 690);
    EXPECT_TRUE(parts.penReadout->isVisible());
}

// The time labels after a scroll of 600 samples one second apart, the
// newest at 12:09:59 and the right edge there; where no sample stands the
// axis goes on from the right edge at a second per sample.
struct LabelRow {
    const char* name;
    int timeScale;
    int backClicks;
    std::array<const char*, 5> labels;  // left to right
};

void PrintTo(const LabelRow& row, std::ostream* out) {
    *out << row.name;
}

class ScrollLabelTest : public ChartControlsTest, public ::testing::WithParamInterface<LabelRow> {};

TEST_P(ScrollLabelTest, TheTimeAxisDescribesTheScrolledPicture) {
    const LabelRow& row = GetParam();
    tick(600);
    switchLightPen();
    setTimeScale(row.timeScale);
    // tick() works on the chart and its history directly, so the panel's right edge is given here,
    // as the newest sample's time.
    view->trend().setRightEdgeTime(COleDateTime(2024, 3, 1, 12, 9, 59));
    QPushButton* button = row.backClicks > 0 ? parts.backButton : parts.forwardButton;
    for (int i = 0; i < std::abs(row.backClicks); ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A back click makes the edge 10 s earlier; forward clicks, being negative, make it later: -2
    // gives 12:10:19.
    const COleDateTime expectedEdge =
        COleDateTime(2024, 3, 1, 12, 9, 59).addSeconds(-10 * row.backClicks);
    EXPECT_TRUE(view->trend().rightEdgeTime() == expectedEdge);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(parts.timeLabels[i]->text(), row.labels[i]) << "label " << i;
    }
}

// Labels stand a quarter of the time scale apart: 75 s at 300, so 12:08:34 comes before 12:09:49.
// In Back_of_600 the left label, 11:59:49, lies before the first sample, and in Forward_twice the
// right one lies past the newest. With a scale of 1 the quarters are fractions of a sample, and
// the four labels left of the edge read one second before it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScrollLabelTest,
    ::testing::Values(
        LabelRow{"Back", 300, 1, {"12:04:49", "12:06:04", "12:07:19", "12:08:34", "12:09:49"}},
        LabelRow{
            "Back_of_600", 600, 1, {"11:59:49", "12:02:19", "12:04:49", "12:07:19", "12:09:49"}},
        LabelRow{
            "Forward_twice", 300, -2, {"12:05:19", "12:06:34", "12:07:49", "12:09:04", "12:10:19"}},
        LabelRow{"Back_of_1", 1, 1, {"12:09:48", "12:09:48", "12:09:48", "12:09:48", "12:09:49"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The C library of Windows knows no zone names, and with a TZ string it
// changes to summer time by rules of its own, not Europe's: Linux only.
#ifndef _WIN32
// 27.10.2024: Berlin sets its clocks back from 03:00 CEST to 02:00 CET at
// 01:00 UTC. Samples keep UTC, so the labels over the change show each
// sample in the hour it was taken in.
TEST_F(ChartControlsTest, ScrollLabelsFollowTheChangeOfSummerTime) {
    setProcessTimeZone("Europe/Berlin");
    constexpr int64_t kBeforeChange = 1'729'990'795;  // 00:59:55 UTC, 02:59:55 CEST
    MeasurementHistory& history = chart->history();
    for (int i = 0; i < 620; ++i) {
        // The newest sample, i = 619, falls 40 s after kBeforeChange, at 01:00:35 UTC, so the
        // change of clocks lies inside the picture.
        history.recordUtc(kBeforeChange + 40 - 619 + i, 50.0f, 20.0f);
        chart->advance();
        history.advanceCounter();
    }
    switchLightPen();
    setTimeScale(300);
    view->trend().setRightEdgeUtc(kBeforeChange + 40);
    // Two clicks take the edge from 01:00:35 back to 01:00:15 UTC, which is 02:00:15 CET. The
    // label 75 s before it is 00:59:00 UTC, still CEST, hence the 02:59:00 to its left.
    QTest::mouseClick(parts.backButton, Qt::LeftButton);
    QTest::mouseClick(parts.backButton, Qt::LeftButton);
    // The texts are copied while Berlin's zone is set. The checks after the next line compare UTC
    // and finished strings, so they need no zone.
    const QStringList labels = timeLabelTexts();
    setProcessTimeZone(nullptr);
    EXPECT_EQ(view->trend().rightEdgeUtc(), kBeforeChange + 20);
    EXPECT_EQ(labels, QStringList({"02:55:15", "02:56:30", "02:57:45", "02:59:00", "02:00:15"}));
}
#endif

// 100 samples a second apart from 12:00:00, a pause of ten minutes, then
// 200 more: labels left to right for a time scale.
struct PauseRow {
    const char* name;
    int timeScale;
    std::array<const char*, 5> labels;
};

void PrintTo(const PauseRow& row, std::ostream* out) {
    *out << row.name;
}

class PauseLabelTest : public ChartControlsTest, public ::testing::WithParamInterface<PauseRow> {
  protected:
    // Sample k's time: 12:00:00 + k s, and ten minutes more after the pause.
    int64_t sampleUtc(int k) const { return utcFromLocal(start) + k + (k >= 100 ? 600 : 0); }
};

TEST_P(PauseLabelTest, TheLabelsReadTheTimesOfTheSamplesUnderThem) {
    const PauseRow& row = GetParam();
    // Set before the first sample, so that the labels come from the ticks and not from a later
    // change of scale.
    setTimeScale(row.timeScale);
    for (int k = 0; k < 300; ++k) {
        poll(sampleUtc(k), std::pair{50.0f, 20.0f});
    }
    QStringList expected;
    for (const char* text : row.labels) {
        expected << text;
    }
    EXPECT_EQ(timeLabelTexts(), expected);

    // The light pen holds them while the ticks go on.
    switchLightPen();
    // One answered and one unanswered tick: neither may move the labels of a held picture.
    poll(sampleUtc(300), std::pair{50.0f, 20.0f});
    poll(sampleUtc(301), std::nullopt);
    EXPECT_EQ(timeLabelTexts(), expected);
}

// At 200 the labels stand on samples 99, 149, 199, 249 and 299: the first is the last before the
// pause, 12:01:39, and the next already includes the ten minutes. At 300 the left label falls one
// before the first sample, so 12:14:59 less 300 s gives 12:09:59, later than the 12:01:14 beside
// it. At 600 three labels fall there.
INSTANTIATE_TEST_SUITE_P(
    Rows, PauseLabelTest,
    ::testing::Values(
        PauseRow{"Scale_200", 200, {"12:01:39", "12:12:29", "12:13:19", "12:14:09", "12:14:59"}},
        // Left of the oldest sample: the newest's time less a second per
        // sample.
        PauseRow{"Scale_300", 300, {"12:09:59", "12:01:14", "12:12:29", "12:13:44", "12:14:59"}},
        PauseRow{"Scale_600", 600, {"12:04:59", "12:07:29", "12:09:59", "12:12:29", "12:14:59"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartControlsTest, TheLightPenReadsTheTimeAndValuesOfASampleAfterAPause) {
    const int64_t first = utcFromLocal(start);
    for (int k = 0; k < 300; ++k) {
        const int64_t utc = first + k + (k >= 100 ? 600 : 0);
        // The unanswered sample that the click at 460 + 251 picks.
        if (k == 250) {
            poll(utc, std::nullopt);
        } else {
            poll(utc, std::pair{100.0f + static_cast<float>(k) * 0.25f,
                                20.0f + static_cast<float>(k) * 0.5f});
        }
    }
    switchLightPen();
    // 300 samples frozen at 300 a width: the column of sample k is k + 1.
    struct Click {
        int x;
        const char* readout;
    };
    // Sample 39 is in column 40: 100 + 39 / 4 = 109.75 and 20 + 39 / 2 = 39.5. Columns 100 and 101
    // are neighbours, yet ten minutes and a second apart. The last column, 299, holds sample 298,
    // so the newest one cannot be picked at this scale.
    const Click clicks[] = {
        {460 + 40, "12:00:39  109.75 кПа  39.5 °C"},   // before the pause
        {460 + 100, "12:01:39  124.75 кПа  69.5 °C"},  // its last before the pause
        {460 + 101, "12:11:40  125 кПа  70 °C"},       // its first after
        {460 + 251, "12:14:10  нет ответа"},           // no answer
        {759, "12:14:58  174.5 кПа  169 °C"},          // the last column
    };
    for (const Click& click : clicks) {
        clickForm(click.x, 100);
        EXPECT_EQ(parts.penReadout->text().toStdString(), click.readout) << "at " << click.x;
        EXPECT_TRUE(parts.penReadout->isVisible());
        // The readout's width does not grow with its text, so the text is measured in the
        // readout's own font.
        EXPECT_LE(parts.penReadout->fontMetrics().horizontalAdvance(parts.penReadout->text()),
                  parts.penReadout->width())
            << "cut short at " << click.x;
    }
}

TEST_F(ChartControlsTest, AScrollRepaintsTheChartAtOnce) {
    tick(600);
    switchLightPen();
    PaintCounter paints(chart);
    QTest::mouseClick(parts.backButton, Qt::LeftButton);
    EXPECT_GE(paints.count, 1) << "painted before the handler returned";
}

// Texts typed into the scale edits and the three labels they give.
struct ScaleRow {
    const char* name;
    const char* top;
    const char* bottom;
    float scaleTop;
    float scaleBottom;
    std::array<const char*, 3> labels;  // top to bottom
};

void PrintTo(const ScaleRow& row, std::ostream* out) {
    *out << row.name;
}

class ScaleEditTest : public ChartControlsTest, public ::testing::WithParamInterface<ScaleRow> {};

TEST_P(ScaleEditTest, SetsTheScaleAndItsLabels) {
    const ScaleRow& row = GetParam();
    // The bottom is typed before counting begins, so the count below is of the top's keystrokes
    // alone.
    QTest::keyClicks(parts.scaleBottomEdit, row.bottom);
    PaintCounter paints(chart);
    QTest::keyClicks(parts.scaleTopEdit, row.top);
    EXPECT_EQ(chart->scaleTop, row.scaleTop);
    EXPECT_EQ(chart->scaleBottom, row.scaleBottom);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parts.valueLabels[i]->text(), row.labels[i]) << "label " << i;
    }
    EXPECT_GE(paints.count, static_cast<int>(std::strlen(row.top)))
        << "repainted at every keystroke, before the handler returned";
}

// Labels stand at 3/4, 1/2 and 1/4 of the way from bottom to top: for -100 to 100 that is 50, 0
// and -50. The number that begins the text counts, so 2.5e is 2.5, and text without one is 0. Of
// 1234.5678 seven characters are read, 1234.56. 1e39 is past the largest float, so the top and its
// labels become inf.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScaleEditTest,
    ::testing::Values(
        ScaleRow{"Top_250", "250", "", 250.0f, 0.0f, {"187.5", "125", "62.5"}},
        ScaleRow{"Below_zero", "100", "-100", 100.0f, -100.0f, {"50", "0", "-50"}},
        ScaleRow{"Seven_characters_only",
                 "1234.5678",
                 "",
                 1234.56f,
                 0.0f,
                 {"925.92", "617.28", "308.64"}},
        ScaleRow{"Letters_are_0", "abc", "", 0.0f, 0.0f, {"0", "0", "0"}},
        ScaleRow{"Exponent", " +1e3", "", 1000.0f, 0.0f, {"750", "500", "250"}},
        ScaleRow{"Trailing_text", "2.5e", "x", 2.5f, 0.0f, {"1.875", "1.25", "0.625"}},
        ScaleRow{"Too_large_for_a_float", "1e39", "", INFINITY, 0.0f, {"inf", "inf", "inf"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartControlsTest, TheWorkersLimitsRunTheScaleHandlers) {
    // A selected device writes its limits into the edits as text.
    parts.scaleTopEdit->setText("160");
    parts.scaleBottomEdit->setText("-40");
    EXPECT_EQ(chart->scaleTop, 160.0f);
    EXPECT_EQ(chart->scaleBottom, -40.0f);
    // The range is 160 - (-40) = 200, so the labels stand 50 apart: -40 + 150 = 110 at the top.
    EXPECT_EQ(parts.valueLabels[0]->text(), "110");
    EXPECT_EQ(parts.valueLabels[1]->text(), "60");
    EXPECT_EQ(parts.valueLabels[2]->text(), "10");
}

// Texts of the time-scale edit and the time scale they give.
struct TimeScaleRow {
    const char* name;
    const char* text;
    // The number read from the edit as it stands, even 0 or less; the chart's own value beside it
    // stays at 1 or more.
    int timeScaleValue;
    int timeScale;
    const char* prompt;  // empty: none
};

void PrintTo(const TimeScaleRow& row, std::ostream* out) {
    *out << row.name;
}

class TimeScaleTest : public ChartControlsTest,
                      public ::testing::WithParamInterface<TimeScaleRow> {};

TEST_P(TimeScaleTest, SetsTheChartsTimeScale) {
    const TimeScaleRow& row = GetParam();
    PaintCounter paints(chart);
    parts.timeScaleEdit->setText(row.text);
    EXPECT_EQ(view->timeScaleValue, row.timeScaleValue);
    EXPECT_EQ(chart->timeScale, row.timeScale);
    EXPECT_GE(paints.count, 1) << "repainted before the handler returned";
    // FrameTest::SetUp() cleared the recorder, so a count of one means that this text alone
    // brought up a single box.
    const auto& messages = recordingPrompts().messages;
    if (*row.prompt != '\0') {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, row.prompt);
    } else {
        EXPECT_TRUE(messages.empty());
    }
}

// Refused text leaves both values at 300 and still repaints. 0 and -5 are integers, so they pass
// without a prompt, and just the chart's value is raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimeScaleTest,
    ::testing::Values(TimeScaleRow{"Zero_is_1", "0", 0, 1, ""},
                      TimeScaleRow{"Negative_is_1", "-5", -5, 1, ""},
                      TimeScaleRow{"Six_hundred", "600", 600, 600, ""},
                      TimeScaleRow{"Letters_are_refused", "abc", 300, 300, "Enter an integer."},
                      TimeScaleRow{"Empty_is_refused", "", 300, 300, "Enter an integer."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartControlsTest, TheTimeScaleChangesThePictureAtOnce) {
    tick(600);
    switchLightPen();
    clickForm(700, 100);
    ASSERT_EQ(redColumns(*chart, 100), (std::vector<int>{239, 240, 241}));
    // Sample 540 is now 120 columns from the right edge.
    parts.timeScaleEdit->setText("150");
    // The sample is 60 from the edge, and at 150 a width each sample takes two columns: 300 - 120
    // = 180, the middle of the cursor.
    EXPECT_EQ(redColumns(*chart, 100), (std::vector<int>{179, 180, 181}));
}

TEST_F(ChartControlsTest, TheFormDrawsTheScaleBesideTheLevelBar) {
    // grab() draws the form without its window frame, so form coordinates serve as pixel
    // coordinates at a device pixel ratio of 1.
    const QImage form = view->grab().toImage();
    const QColor pen = view->palette().color(QPalette::WindowText);
    const QColor background = view->palette().color(QPalette::Window);
    EXPECT_EQ(form.pixelColor(370, 20), pen);
    EXPECT_EQ(form.pixelColor(370, 150), pen);
    EXPECT_EQ(form.pixelColor(370, 299), pen);
    for (int y : {47, 75, 271}) {
        EXPECT_EQ(form.pixelColor(374, y), pen) << "tick at " << y;
        // Without this check a solid block at x 374 would pass for separate ticks.
        EXPECT_EQ(form.pixelColor(374, y + 1), background) << "below the tick at " << y;
    }
    // The line at x 370 does reach 299, so this pixel shows that its lower end carries no tick.
    EXPECT_EQ(form.pixelColor(374, 299), background) << "no tick at 299";
}

}  // namespace
