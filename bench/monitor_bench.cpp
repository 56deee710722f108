// The trend chart's paint cost against the length of the history, and the
// history's memory at capacity.
//   build/bench/monitor_bench
// ratio: a paint over a full ring (2,592,000 samples) divided by a paint over
// 300 samples, same process (target below 1.5). rss_growth_MB: resident
// memory that filling the ring added (target at most 40).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "window/Graphic.h"

namespace {

const COleDateTime kStart(2024, 3, 1, 0, 0, 0);

// Runs first, before anything else has taken or freed large blocks.
size_t residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void BM_HistoryMemoryAtCapacity(benchmark::State& state) {
    size_t accounted = 0;
    double growth = 0;
    for (auto _ : state) {
        const size_t before = residentBytes();
        auto h = std::make_unique<MeasurementHistory>();
        for (uint32_t n = 0; n < HISTORY_CAPACITY; ++n) {
            h->record(kStart.addSeconds(n), 1.0f, 2.0f);
            h->advanceCounter();
        }
        growth = static_cast<double>(residentBytes() - before);
        accounted = h->memoryBytes();
        benchmark::DoNotOptimize(h.get());
    }
    state.counters["memoryBytes_MB"] = static_cast<double>(accounted) / 1e6;
    state.counters["rss_growth_MB"] = growth / 1e6;
    state.counters["ratio_to_40MB"] = growth / 40e6;
}
BENCHMARK(BM_HistoryMemoryAtCapacity)->Unit(benchmark::kMillisecond)->Iterations(1);

// A trace with gaps and a change of device now and then, as the polling
// cycle would leave it; `count` ticks, the chart told of each.
std::unique_ptr<Graphic> chartWith(uint32_t count) {
    auto g = std::make_unique<Graphic>();
    MeasurementHistory& h = g->history();
    for (uint32_t n = 0; n < count; ++n) {
        h.currentDeviceNumber = static_cast<uint16_t>(1 + n / 100000 % 2);
        const float p = n % 61 == 0 ? NO_VALUE : static_cast<float>((n * 37) % 101);
        h.record(kStart.addSeconds(n), p, 20.0f);
        h.advanceCounter();
    }
    g->tickCount = static_cast<int>(count);
    g->liveOffset = 300 - g->tickCount;
    return g;
}

double paintSeconds(const Graphic& g, QImage& image, Graphic::Walk walk = Graphic::Walk::Visible) {
    const auto t0 = std::chrono::steady_clock::now();
    QPainter painter(&image);
    g.paintChart(painter, walk);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Graphic& shortChart() {
    static const std::unique_ptr<Graphic> g = chartWith(300);
    return *g;
}

Graphic& fullChart() {
    static const std::unique_ptr<Graphic> g = chartWith(HISTORY_CAPACITY + 1000);
    return *g;
}

void BM_PaintFullRingAgainst300Samples(benchmark::State& state) {
    Graphic& small = shortChart();
    Graphic& full = fullChart();
    QImage image(300, 220, QImage::Format_RGB32);
    double smallTotal = 0;
    double fullTotal = 0;
    for (auto _ : state) {
        smallTotal += paintSeconds(small, image);
        fullTotal += paintSeconds(full, image);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["small_us"] = smallTotal / n * 1e6;
    state.counters["full_us"] = fullTotal / n * 1e6;
    state.counters["ratio"] = fullTotal / smallTotal;
    state.counters["full_walked"] = static_cast<double>(full.lastWalkLength());
}
BENCHMARK(BM_PaintFullRingAgainst300Samples)->Unit(benchmark::kMicrosecond);

// The same comparison for the walk over every sample: what the paint would
// cost without the visible-range start.
void BM_PaintFullWalkAgainst300Samples(benchmark::State& state) {
    Graphic& small = shortChart();
    Graphic& full = fullChart();
    QImage image(300, 220, QImage::Format_RGB32);
    double smallTotal = 0;
    double fullTotal = 0;
    for (auto _ : state) {
        smallTotal += paintSeconds(small, image, Graphic::Walk::All);
        fullTotal += paintSeconds(full, image, Graphic::Walk::All);
    }
    state.counters["ratio"] = fullTotal / smallTotal;
}
BENCHMARK(BM_PaintFullWalkAgainst300Samples)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
