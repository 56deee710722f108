// The window's thread while a full-history workbook export is written and a
// device is polled: the longest gap between two runs of a 1 ms timer on it
// (target under 50 ms), and the polling ticks recorded against the ticks
// the export's time held (missed: target 0).
//   build/bench/export_window_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "WindowBench.h"
#include "devices/DeviceListCommands.h"
#include "devices/SelectedDeviceTicks.h"
#include "keeping/ExportPipeline.h"
#include "recording/LocalTime.h"
#include "support/SimProcess.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"

namespace {

// Fills a history to capacity, attaches the main frame to a simulated serial device and runs a
// workbook export while the event loop keeps turning. The export's end is signalled through a
// callback that sets a flag, which the waiting loop checks. The counters then come from the gap
// probe, the elapsed clock and the growth of the history's sample counter. The simulator pointer
// is shared state that main sets before the benchmarks run.
constexpr int kPeriodMs = 100;
SimProcess* sim = nullptr;

void BM_WindowDuringWorkbookExport(benchmark::State& state) {
    for (auto _ : state) {
        CMainFrame frame;
        frame.show();
        CTolmexView& view = *frame.view();
        view.OnTrendToggle();
        MeasurementHistory& history = view.history();
        const int64_t now = utcFromLocal(COleDateTime::currentTime());
        for (uint32_t k = 0; k < HISTORY_CAPACITY; ++k) {
            // Timestamps run one second apart and end at now - 1, while the first value cycles
            // from 100.00 to 100.99 every 100 samples.
            history.recordUtc(now - HISTORY_CAPACITY + k, 100.0f + (k % 100) * 0.01f, 20.5f);
            history.advanceCounter();
        }
        view.session().takePort(OpenSerialPort(9600, sim->port(), 8, 0, 0),
                                LineSettings{9600, 8, 0, 0});
        SelectedDeviceTicks& cycle = view.selectedDeviceTicks();
        cycle.setPeriod(kPeriodMs);
        appendDeviceLine(view.session(), QStringLiteral("1 "), 1);
        {
            auto* list = qobject_cast<QListView*>(view.control(1000));
            list->setCurrentIndex(list->model()->index(0, list->modelColumn()));
        };
        // Polling must be running before the clock starts, or the worker's start-up would count as
        // missed ticks.
        if (!runUntil([&] { return cycle.isPolling(); }, 5000)) {
            state.SkipWithError("the worker did not start polling");
            return;
        }
        QTemporaryDir folder;
        ExportEnvironment env;
        env.askWindow = [&]() -> std::optional<ExportRequest> {
            ExportRequest r;
            r.folder = folder.path();
            // Forty days back and one day ahead enclose the whole prefilled history and the ticks
            // added during the export.
            r.startDate = COleDateTime::currentTime().addSeconds(-40 * 86400);
            r.endDate = COleDateTime::currentTime().addSeconds(86400);
            return r;
        };
        bool ended = false;
        env.finished = [&] { ended = true; };

        LoopGapProbe probe;
        QElapsedTimer clock;
        // Read after the fill, so the difference leaves out the prefilled samples.
        const uint32_t countBefore = history.sampleCounter();
        clock.start();
        probe.start();
        dataSaveCommand(true, true, history, view.session().workers(), &frame, env);
        runUntil([&] { return ended; }, 600'000);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        probe.stop();
        const uint32_t ticks = history.sampleCounter() - countBefore;
        const double expected = seconds * 1000.0 / kPeriodMs;

        state.SetIterationTime(seconds);
        state.counters["max_block_ms"] = probe.longestMs();
        state.counters["export_s"] = seconds;
        state.counters["ticks"] = ticks;
        // One tick of slack covers the phase between clock and cycle: 2.35 s expects 23.5, so 22
        // are required, and 20 recorded gives 2 missed. The arithmetic is in double, so a surplus
        // goes negative and is clamped to 0.
        state.counters["ticks_missed"] = std::max(0.0, std::floor(expected) - 1 - ticks);
        frame.close();
    }
}
BENCHMARK(BM_WindowDuringWorkbookExport)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const BenchSettings settings;
    // Qt removes the arguments it recognises from argc and argv before the benchmark library
    // parses the rest.
    QApplication application(argc, argv);
    settings.apply();
    SimProcess line({"addr=1,behaviour=normal"});
    sim = &line;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
