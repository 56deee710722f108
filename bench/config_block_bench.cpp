// How long the window's thread is blocked while a calibration runs against a
// silent device during a search, against the same search alone.
//   build/bench/config_block_bench
// max_gap_ms: the longest gap between two runs of a 1 ms timer on the main
// thread over the run (target under 50); missed_ticks: periods of a 100 ms
// timer, like the polling's, that passed without a run of it; ratio: the
// gap with the calibration divided by the gap of the search alone;
// coil_requests: calibration requests the device heard (5 for a silent one).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "WindowBench.h"
#include "devices/DeviceListCommands.h"
#include "dialogs/Prompts.h"
#include "support/SimProcess.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"

namespace {

constexpr int kRunMs = 9000;
constexpr int kTickMs = 100;
constexpr int kSilentAddress = 9;

SimProcess* sim = nullptr;
double baselineGapMs = 0;

// Says Yes to every question, so the calibration runs without a box.
class YesPrompts : public Prompts {
  public:
    PromptAnswer message(const QString&, const QString&, PromptIcon, PromptButtons) override {
        return PromptAnswer::Yes;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

struct LoopFigures {
    double longestGapMs = 0;
    int missedTicks = 0;
};

// Runs the event loop for kRunMs with a 1 ms probe and a tick timer.
LoopFigures watchLoop() {
    LoopGapProbe probe;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    int missed = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // A run later than one and a half periods stands for a tick lost.
        missed += static_cast<int>(std::floor((now - lastTick) / (1.5 * kTickMs)));
        lastTick = now;
    });
    QEventLoop loop;
    QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
    clock.start();
    probe.start();
    tick.start(kTickMs);
    loop.exec();
    return {probe.longestMs(), missed};
}

void BM_CalibrationDuringSearch(benchmark::State& state) {
    const bool calibrating = state.range(0) != 0;
    YesPrompts yes;
    setPrompts(&yes);
    for (auto _ : state) {
        CMainFrame frame;
        frame.show();
        CTolmexView& view = *frame.view();
        view.session().takePort(OpenSerialPort(9600, sim->port(), 8, 0, 0),
                                LineSettings{9600, 8, 0, 0});
        view.views().showPortOpen(QString::fromStdString(sim->port()), 9600, 8, 0, 0);
        // The silent device becomes the current one, then the search takes
        // the line; the context stays for the calibration.
        appendDeviceLine(view.session(), QString::number(kSilentAddress) + ' ', kSilentAddress);
        {
            auto* list = qobject_cast<QListView*>(view.control(1000));
            list->setCurrentIndex(list->model()->index(0, list->modelColumn()));
        };
        if (!runUntil([&] { return view.session().current().has_value(); }, 5000)) {
            state.SkipWithError("no current device");
            break;
        }
        view.OnSearch();
        if (!runUntil([&] { return sim->requestCount(1, 0x11) > 0; }, 5000)) {
            state.SkipWithError("the search did not start");
            break;
        }
        const int coilsBefore = sim->requestCount(kSilentAddress, 0x05);
        if (calibrating) {
            QTimer::singleShot(10, &view, [&view] { view.OnZeroCalibration(); });
        }
        const LoopFigures figures = watchLoop();
        state.SetIterationTime(figures.longestGapMs / 1e3);
        state.counters["max_gap_ms"] = figures.longestGapMs;
        state.counters["missed_ticks"] = figures.missedTicks;
        if (calibrating) {
            state.counters["coil_requests"] = sim->requestCount(kSilentAddress, 0x05) - coilsBefore;
            state.counters["still_calibrating"] = view.configuring() ? 1 : 0;
            state.counters["ratio"] = baselineGapMs > 0 ? figures.longestGapMs / baselineGapMs : 0;
        } else {
            baselineGapMs = figures.longestGapMs;
        }
        frame.close();
    }
    setPrompts(nullptr);
}
// The baseline first: the ratio of the second divides by it.
BENCHMARK(BM_CalibrationDuringSearch)
    ->ArgName("calibrating")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const BenchSettings settings;
    QApplication application(argc, argv);
    settings.apply();

    // Every address silent: the search probes one a second.
    SimProcess line({"addr=" + std::to_string(kSilentAddress) + ",behaviour=silent"});
    sim = &line;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
