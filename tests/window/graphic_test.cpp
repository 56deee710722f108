#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "window/Graphic.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGrid = qRgb(0, 250, 0);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kUnpainted = qRgb(12, 34, 56);
const COleDateTime kStart(2024, 3, 1, 12, 0, 0);

QImage renderChart(const Graphic& g, Graphic::Walk walk = Graphic::Walk::Visible,
                   QSize size = {300, 220}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kUnpainted);
    QPainter painter(&image);
    g.paintChart(painter, walk);
    return image;
}

// The picture of an empty live chart: black field, green quarter grid whose
// lines stop one pixel short of their end points.
QImage gridOnly() {
    QImage image(300, 220, QImage::Format_RGB32);
    image.fill(kBlack);
    for (int x : {75, 150, 225}) {
        for (int y = 0; y < 219; ++y) {
            image.setPixel(x, y, kGrid);
        }
    }
    for (int y : {55, 110, 165}) {
        for (int x = 0; x < 299; ++x) {
            image.setPixel(x, y, kGrid);
        }
    }
    return image;
}

bool yellowIn(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) == kYellow) {
            return true;
        }
    }
    return false;
}

using Ranges = std::vector<std::pair<int, int>>;  // half-open column ranges

Ranges yellowColumns(const QImage& image) {
    Ranges ranges;
    for (int x = 0; x < image.width(); ++x) {
        if (!yellowIn(image, x)) {
            continue;
        }
        if (!ranges.empty() && ranges.back().second == x) {
            ranges.back().second = x + 1;
        } else {
            ranges.push_back({x, x + 1});
        }
    }
    return ranges;
}

struct Sample {
    float pressure;
    uint16_t device = 1;
};

// Ticks as the polling cycle drives them with the light pen off: record,
// the chart's live advance, the counter.
void feed(Graphic& g, const std::vector<Sample>& samples) {
    MeasurementHistory& h = g.history();
    for (const Sample& s : samples) {
        h.currentDeviceNumber = s.device;
        h.record(kStart.addSeconds(h.sampleCounter()), s.pressure, 20.0f);
        g.advance();
        h.advanceCounter();
    }
}

std::vector<Sample> flat(int count, float value = 40.0f) {
    return std::vector<Sample>(static_cast<size_t>(count), Sample{value});
}

TEST(Graphic, Defaults) {
    Graphic g;
    EXPECT_EQ(g.scaleTop, 100.0f);
    EXPECT_EQ(g.scaleBottom, 0.0f);
    EXPECT_EQ(g.timeScale, 300);
    EXPECT_EQ(g.tickCount, 0);
    EXPECT_EQ(g.liveOffset, 300);
    EXPECT_EQ(g.penSample, 0);
    EXPECT_EQ(g.frozen, 0);
    EXPECT_EQ(g.frozenOffset, 0);
    EXPECT_EQ(g.frozenCount, 0);
    EXPECT_EQ(g.history().size(), 0u);
}

class Form : public QWidget {
  public:
    std::vector<QPoint> presses;

  protected:
    void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->position().toPoint()); }
};

TEST(Graphic, ClickOnTheChartReachesTheForm) {
    Form form;
    form.resize(400, 300);
    auto* chart = new Graphic(&form);
    chart->setGeometry(30, 18, 300, 219);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.childAt(100, 100), nullptr);  // the chart is not hit at all
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_EQ(form.presses.size(), 1u);
    EXPECT_EQ(form.presses[0], QPoint(100, 100));
}

TEST(Graphic, EmptyHistoryDrawsFieldAndGridOnly) {
    Graphic g;
    EXPECT_EQ(renderChart(g), gridOnly());
}

TEST(Graphic, OneSampleDrawsNoTrace) {
    Graphic g;
    feed(g, flat(1));
    EXPECT_EQ(renderChart(g), gridOnly());
}

TEST(Graphic, EmptyFrozenHistoryDrawsTheCursor) {
    Graphic g;
    g.frozen = 1;
    g.frozenOffset = 150;
    g.penSample = 0;  // column 300 - (300 - 0 - 150) = 150, three pixels wide
    QImage expected = gridOnly();
    for (int x = 149; x <= 151; ++x) {
        for (int y = 0; y < 220; ++y) {
            expected.setPixel(x, y, kRed);
        }
    }
    EXPECT_EQ(renderChart(g), expected);
}

TEST(Graphic, ZeroTimeScaleCountsAsOne) {
    Graphic g;
    g.timeScale = 0;
    EXPECT_EQ(g.columnsPerSample(), 300.0f);
    g.timeScale = -5;
    feed(g, flat(5));
    EXPECT_EQ(renderChart(g), gridOnly());  // one sample per 300 columns: no line shows
}

// With timeScale 30 (ten columns a sample) and 20 samples, sample i lies on
// column 100 + 10 i between ticks; a flat trace of 20 samples covers columns
// 100 to 289 (the last point itself is the end of a line, left unpainted).
struct BreakCase {
    const char* name;
    std::vector<std::pair<int, Sample>> changes;  // sample index -> sample
    Ranges expected;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class GraphicBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(GraphicBreaks, TraceBreaksOnlyWhereItShould) {
    const BreakCase& c = GetParam();
    std::vector<Sample> samples = flat(20);
    for (const auto& [i, s] : c.changes) {
        samples[static_cast<size_t>(i)] = s;
    }
    Graphic g;
    g.timeScale = 30;
    feed(g, samples);
    ASSERT_EQ(g.tickCount, 20);
    ASSERT_EQ(g.liveOffset, 280);
    EXPECT_EQ(yellowColumns(renderChart(g)), c.expected);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Trace, GraphicBreaks,
    ::testing::Values(
        BreakCase{"Unbroken", {}, {{100, 290}}},
        BreakCase{"GapAt11", {{11, {NO_VALUE}}}, {{100, 200}, {220, 290}}},
        BreakCase{"NotANumberIsAGap", {{11, {kNaN}}}, {{100, 200}, {220, 290}}},
        BreakCase{"TwoGaps", {{11, {NO_VALUE}}, {12, {NO_VALUE}}}, {{100, 200}, {230, 290}}},
        BreakCase{"FirstSampleGap", {{0, {NO_VALUE}}}, {{110, 290}}},
        BreakCase{"LastSampleGap", {{19, {NO_VALUE}}}, {{100, 280}}},
        BreakCase{"DeviceChange",
                  {{10, {40, 7}},
                   {11, {40, 7}},
                   {12, {40, 7}},
                   {13, {40, 7}},
                   {14, {40, 7}},
                   {15, {40, 7}},
                   {16, {40, 7}},
                   {17, {40, 7}},
                   {18, {40, 7}},
                   {19, {40, 7}}},
                  {{100, 190}, {200, 290}}},
        BreakCase{"DeviceAndBack", {{10, {40, 7}}}, {{100, 190}, {210, 290}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Graphic, RowsTruncateTowardZeroAndStayFinite) {
    Graphic g;
    EXPECT_EQ(g.rowOf(0.0f), 220);
    EXPECT_EQ(g.rowOf(100.0f), 0);
    EXPECT_EQ(g.rowOf(25.0f), 165);
    EXPECT_EQ(g.rowOf(12.34f), 192);
    EXPECT_EQ(g.rowOf(101.0f), -2);  // -2.2 toward zero
    EXPECT_EQ(g.rowOf(1000.0f), -1980);
    EXPECT_EQ(g.rowOf(3.0e37f), -(1 << 20));
    EXPECT_EQ(g.rowOf(-3.0e37f), 1 << 20);
    g.scaleTop = 40.0f;
    g.scaleBottom = 40.0f;
    EXPECT_EQ(g.rowOf(40.0f), 220);
    EXPECT_EQ(g.rowOf(40.5f), -(1 << 20));
    EXPECT_EQ(g.rowOf(39.5f), 1 << 20);
}

// Lines run by Bresenham's rule: a line ten columns wide and thousands of
// rows high keeps its first column for its first 5 % of rows and its last
// column for its last 5 %, so only those columns reach into the field.
TEST(Graphic, OutOfRangeValuesAreClippedAndTheirLinesDrawnAsFarAsVisible) {
    std::vector<Sample> samples = flat(20);  // row 132
    samples[12] = {1000.0f};                 // row -1980, column 220
    samples[15] = {-1000.0f};                // row 2420, column 250
    samples[17] = {3.0e37f};                 // still a value: row -2^20, column 270
    Graphic g;
    g.timeScale = 30;
    feed(g, samples);
    const QImage image = renderChart(g);
    EXPECT_EQ(yellowColumns(image), (Ranges{{100, 212}, {229, 241}, {260, 261}, {280, 290}}));
    EXPECT_EQ(image.pixel(211, 0), kYellow);    // up towards 12
    EXPECT_EQ(image.pixel(229, 0), kYellow);    // down from it
    EXPECT_EQ(image.pixel(240, 219), kYellow);  // down towards 15
    EXPECT_EQ(image.pixel(260, 219), kYellow);  // up from it
    EXPECT_EQ(image.pixel(260, 0), kYellow);    // towards 17
    EXPECT_EQ(image.pixel(280, 0), kYellow);
}

TEST(Graphic, ScaleOfZeroHeightDoesNotFail) {
    std::vector<Sample> samples = flat(20, 40.0f);
    samples[10] = {60.0f};
    samples[14] = {20.0f};
    Graphic g;
    g.timeScale = 30;
    g.scaleTop = 40.0f;
    g.scaleBottom = 40.0f;
    feed(g, samples);
    const QImage image = renderChart(g);
    // Values on the scale lie on row 220, under the field, those below it
    // further down: only the lines to the value above cross the field.
    EXPECT_EQ(yellowColumns(image), (Ranges{{190, 191}, {210, 211}}));
    EXPECT_EQ(image.pixel(190, 0), kYellow);
    EXPECT_EQ(image.pixel(190, 219), kYellow);
    EXPECT_EQ(image.pixel(210, 0), kYellow);
}

struct SpanCase {
    int timeScale;
    int samples;
    Ranges expected;
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << "timeScale " << c.timeScale << ", " << c.samples << " samples";
}

class GraphicTimeScale : public ::testing::TestWithParam<SpanCase> {};

TEST_P(GraphicTimeScale, SamplesSpanTheWidthByTheTimeScale) {
    const SpanCase& c = GetParam();
    Graphic g;
    g.timeScale = c.timeScale;
    feed(g, flat(c.samples));
    EXPECT_EQ(yellowColumns(renderChart(g)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Scales, GraphicTimeScale,
                         ::testing::Values(SpanCase{300, 300, {{0, 299}}},
                                           SpanCase{300, 100, {{200, 299}}},
                                           SpanCase{600, 300, {{150, 299}}},
                                           SpanCase{600, 600, {{0, 299}}},
                                           SpanCase{150, 100, {{100, 298}}},
                                           SpanCase{150, 300, {{0, 298}}}, SpanCase{1, 3, {}}),
                         [](const auto& info) {
                             return "Scale" + std::to_string(info.param.timeScale) + "_Samples" +
                                    std::to_string(info.param.samples);
                         });

// Values alternating between 25 (row 165) and 75 (row 55): with timeScale 600
// two samples share a column, so each column holds a whole vertical stroke;
// with 300 a column only holds half of two slanted ones.
TEST(Graphic, TwoSamplesShareAColumnAtTimeScale600) {
    std::vector<Sample> samples;
    for (int i = 0; i < 600; ++i) {
        samples.push_back({i % 2 == 0 ? 25.0f : 75.0f});
    }
    auto wholeStroke = [](const QImage& image, int x) {
        for (int y = 56; y < 165; ++y) {
            if (y != 110 && image.pixel(x, y) != kYellow) {
                return false;
            }
        }
        return true;
    };
    Graphic g600;
    g600.timeScale = 600;
    feed(g600, samples);
    EXPECT_TRUE(wholeStroke(renderChart(g600), 100));
    Graphic g300;
    feed(g300, samples);
    EXPECT_FALSE(wholeStroke(renderChart(g300), 100));
}

// Captures what the widget paints, and the offsets it was painted with.
class CapturingGraphic : public Graphic {
  public:
    std::vector<QImage> images;
    std::vector<int> offsets;

  protected:
    void paintEvent(QPaintEvent* e) override {
        images.push_back(renderChart(*this));
        offsets.push_back(liveOffset);
        Graphic::paintEvent(e);
    }
};

TEST(Graphic, LiveAdvanceRepaintsAtOnceWithTheNewestOnTheRightEdge) {
    QWidget form;
    form.resize(400, 300);
    auto* g = new CapturingGraphic;
    g->setParent(&form);
    g->setGeometry(30, 18, 300, 219);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    feed(*g, flat(1));
    g->history().record(kStart.addSeconds(1), 40.0f, 20.0f);
    g->images.clear();
    g->offsets.clear();

    g->advance();  // the second sample's tick: no event loop in between

    ASSERT_EQ(g->images.size(), 1u);
    EXPECT_EQ(g->offsets[0], 299);  // painted before the offset moved
    // Samples at columns 299 and 300: only the start of their line shows.
    EXPECT_EQ(yellowColumns(g->images[0]), (Ranges{{299, 300}}));
    EXPECT_EQ(g->tickCount, 2);
    EXPECT_EQ(g->liveOffset, 298);
    EXPECT_EQ(yellowColumns(renderChart(*g)), (Ranges{{298, 299}}));
}

// 100 samples, frozen between ticks: frozenOffset 200, so sample q of the
// frozen picture lies on column 201 + q and the newest (99) on column 300.
class GraphicCursor : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(GraphicCursor, CursorStandsOnTheColumnOfSamplePenSampleMinusOne) {
    const auto [penSample, column] = GetParam();
    Graphic g;
    feed(g, flat(100));
    g.freeze();
    ASSERT_EQ(g.frozenOffset, 200);
    ASSERT_EQ(g.frozenCount, 100);
    g.penSample = penSample;
    const QImage image = renderChart(g);
    EXPECT_EQ(yellowColumns(image), (Ranges{{201, 300}}));
    for (int x = column - 2; x <= std::min(column + 2, 299); ++x) {
        const bool inCursor = std::abs(x - column) <= 1;
        EXPECT_EQ(image.pixel(x, 10) == kRed, inCursor) << "column " << x;
        EXPECT_EQ(image.pixel(x, 219) == kRed, inCursor) << "column " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Pen, GraphicCursor,
                         ::testing::Values(std::pair{0, 200},  // one left of sample 0
                                           std::pair{1, 201}, std::pair{50, 250},
                                           std::pair{99, 299}),
                         [](const auto& info) { return "Pen" + std::to_string(info.param.first); });

TEST(Graphic, FrozenPictureIgnoresLaterTicksUntilReleased) {
    Graphic g;
    feed(g, flat(100));
    g.freeze();
    const QImage frozen = renderChart(g);
    for (int i = 0; i < 5; ++i) {  // ticks with the light pen on
        g.history().record(kStart, 80.0f, 20.0f);
        g.advanceFrozen();
        g.history().advanceCounter();
    }
    EXPECT_EQ(g.tickCount, 105);
    EXPECT_EQ(renderChart(g), frozen);
    EXPECT_EQ(g.frozenSampleIndex(1), std::optional<size_t>(0));
    EXPECT_EQ(g.frozenSampleIndex(100), std::optional<size_t>(99));
    EXPECT_EQ(g.frozenSampleIndex(101), std::nullopt);
    EXPECT_EQ(g.frozenSampleIndex(0), std::nullopt);

    g.scrollFrozen(+1);  // ten samples back: the trace moves right
    EXPECT_EQ(yellowColumns(renderChart(g)), (Ranges{{211, 300}}));
    g.scrollFrozen(-1);
    g.scrollFrozen(-1);
    EXPECT_EQ(yellowColumns(renderChart(g)), (Ranges{{191, 290}}));

    g.unfreeze();
    EXPECT_EQ(g.frozen, 0);
    EXPECT_EQ(g.liveOffset, 300 - 105);
    EXPECT_EQ(yellowColumns(renderChart(g)), (Ranges{{195, 299}}));
}

// A saw of values with gaps and device changes, by sample number, so that
// a picture shows which samples it drew and in which order.
Sample patterned(uint32_t n) {
    if (n % 97 == 13) {
        return {NO_VALUE, 1};
    }
    const uint16_t device = static_cast<uint16_t>(1 + (n / 1000) % 3);
    if (n % 389 == 7) {
        return {1.0e6f, device};
    }
    return {static_cast<float>((n * 37) % 101), device};
}

void recordPatterned(MeasurementHistory& h, uint32_t first, uint32_t count) {
    for (uint32_t n = first; n < first + count; ++n) {
        const Sample s = patterned(n);
        h.currentDeviceNumber = s.device;
        h.record(kStart.addSeconds(n), s.pressure, 20.0f);
        h.advanceCounter();
    }
}

// The same chart state over a plain history that holds only the newest
// `count` of the `total` samples.
void recordNewest(Graphic& g, uint32_t total, uint32_t count) {
    recordPatterned(g.history(), total - count, count);
    g.tickCount = static_cast<int>(count);
    g.liveOffset = 300 - g.tickCount;
}

class GraphicRing : public ::testing::Test {
  protected:
    static constexpr uint32_t kTotal = HISTORY_CAPACITY + 150;  // the seam in view
    void SetUp() override {
        recordPatterned(ring.history(), 0, kTotal);
        ring.tickCount = static_cast<int>(kTotal);
        ring.liveOffset = 300 - ring.tickCount;
    }
    Graphic ring;
};

TEST_F(GraphicRing, FullHistoryIsDrawnInTimeOrderNewestOnTheRight) {
    Graphic plain;
    recordNewest(plain, kTotal, 302);
    const QImage image = renderChart(ring);
    EXPECT_EQ(image, renderChart(plain));
    EXPECT_LE(ring.lastWalkLength(), 303u);
    EXPECT_TRUE(yellowIn(image, 298));
}

TEST_F(GraphicRing, FullHistoryDuringTheTicksRepaint) {
    // A tick's repaint comes after its record and the chart's count, before
    // the counter and the offset move.
    Graphic plain;
    recordNewest(plain, kTotal + 1, 302);
    plain.liveOffset += 1;
    const Sample s = patterned(kTotal);
    ring.history().currentDeviceNumber = s.device;
    ring.history().record(kStart.addSeconds(kTotal), s.pressure, 20.0f);
    ring.tickCount += 1;
    ASSERT_EQ(ring.history().size(), HISTORY_CAPACITY);
    EXPECT_EQ(renderChart(ring), renderChart(plain));
}

TEST_F(GraphicRing, FrozenRingKeepsItsPictureWhileTicksOverwrite) {
    ring.freeze();
    const QImage atFreeze = renderChart(ring);
    for (int i = 0; i < 50; ++i) {
        ring.history().record(kStart, 99.0f, 20.0f);  // over the oldest entries
        ring.advanceFrozen();
        ring.history().advanceCounter();
    }
    EXPECT_EQ(renderChart(ring), atFreeze);

    // Samples are named by their number since start: the newest at the
    // switch is still there, the ring's oldest 50 of that moment are gone,
    // and the 50 recorded since do not belong to the picture.
    const auto newest = ring.frozenSampleIndex(static_cast<int>(kTotal));
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(ring.history().time(*newest), kStart.addSeconds(kTotal - 1));
    EXPECT_EQ(ring.frozenSampleIndex(static_cast<int>(kTotal) + 1), std::nullopt);
    const int oldestAtSwitch = static_cast<int>(kTotal - HISTORY_CAPACITY);  // 0-based number
    EXPECT_EQ(ring.frozenSampleIndex(oldestAtSwitch + 50), std::nullopt);
    const auto oldestLeft = ring.frozenSampleIndex(oldestAtSwitch + 51);
    ASSERT_TRUE(oldestLeft.has_value());
    EXPECT_EQ(ring.history().time(*oldestLeft), kStart.addSeconds(oldestAtSwitch + 50));

    // Scrolled back, it shows what a plain history of the same samples shows.
    ring.scrollFrozen(+1);
    Graphic plain;
    recordNewest(plain, kTotal, 400);
    plain.freeze();
    plain.scrollFrozen(+1);
    EXPECT_EQ(renderChart(ring), renderChart(plain));
}

// The labels' view of the ring across its seam: the sample at a column is
// the one drawn there, live at a tick (its sample recorded, the chart not yet
// moved) and frozen after it, scrolled or not.
TEST_F(GraphicRing, TheSampleAtAColumnIsTheOneDrawnThere) {
    ring.history().record(kStart.addSeconds(kTotal), 50.0f, 20.0f);
    ASSERT_EQ(ring.history().size(), HISTORY_CAPACITY);
    const std::pair<int, int> columnsBack[] = {{300, 0}, {299, 1}, {225, 75}, {0, 300}};
    auto timeAt = [&](int column) {
        const auto index = ring.sampleAtColumn(column);
        return index ? ring.history().time(*index) : COleDateTime();
    };
    for (const auto& [column, back] : columnsBack) {
        EXPECT_EQ(timeAt(column), kStart.addSeconds(kTotal - back)) << "live, column " << column;
    }
    ring.advance();
    ring.history().advanceCounter();
    ring.freeze();
    for (const auto& [column, back] : columnsBack) {
        EXPECT_EQ(timeAt(column), kStart.addSeconds(kTotal - back)) << "frozen, column " << column;
    }
    ring.scrollFrozen(-1);  // ten samples beyond the newest
    EXPECT_EQ(ring.sampleAtColumn(291), std::nullopt);
    EXPECT_EQ(timeAt(290), kStart.addSeconds(kTotal));
}

// The walk that starts at the first visible sample must give the picture of
// the walk over everything, in every mode and scale.
struct WalkCase {
    int timeScale;
    int scroll;  // frozen and scrolled this many times (+ back, - forward); 0 live
    int width;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << "timeScale " << c.timeScale << ", scroll " << c.scroll << ", width " << c.width;
}

class GraphicWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(GraphicWalk, VisibleWalkDrawsWhatTheFullWalkDraws) {
    const WalkCase c = GetParam();
    Graphic g;
    g.timeScale = c.timeScale;
    recordPatterned(g.history(), 0, 20000);
    g.tickCount = 20000;
    g.liveOffset = 300 - g.tickCount;
    if (c.scroll != 0) {
        g.freeze();
        g.penSample = 19990;
        for (int i = 0; i < std::abs(c.scroll); ++i) {
            g.scrollFrozen(c.scroll > 0 ? 1 : -1);
        }
    }
    const QSize size(c.width, 220);
    const QImage all = renderChart(g, Graphic::Walk::All, size);
    EXPECT_EQ(g.lastWalkLength(), 20000u);
    const QImage visible = renderChart(g, Graphic::Walk::Visible, size);
    EXPECT_EQ(visible, all);
    EXPECT_LE(g.lastWalkLength(), static_cast<size_t>((c.width + 2) * c.timeScale / 300 + 3));
    if (c.timeScale > 1 || c.scroll > 0) {  // at k = 300 only the newest is on screen
        EXPECT_FALSE(yellowColumns(visible).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GraphicWalk,
                         ::testing::Values(WalkCase{300, 0, 300}, WalkCase{1, 0, 300},
                                           WalkCase{7, 0, 300}, WalkCase{600, 0, 300},
                                           WalkCase{4000, 0, 300}, WalkCase{300, 3, 300},
                                           WalkCase{300, 12, 420}, WalkCase{150, -2, 300},
                                           WalkCase{600, 5, 420}),
                         [](const auto& info) {
                             const WalkCase& c = info.param;
                             const std::string mode = c.scroll == 0 ? "Live"
                                                      : c.scroll > 0
                                                          ? "Back" + std::to_string(c.scroll)
                                                          : "Forward" + std::to_string(-c.scroll);
                             return "Scale" + std::to_string(c.timeScale) + "_" + mode + "_Width" +
                                    std::to_string(c.width);
                         });

}  // namespace
