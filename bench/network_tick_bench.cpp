// How long a polling tick blocks the main thread while a silent device is
// polled, against the same event loop without polling.
//   build/bench/network_tick_bench
// max_gap_ms: the longest gap between two runs of a 1 ms timer on the main
// thread over the run; ratio: that gap while polling divided by the gap of
// the baseline (same window, same loop, no polling). max_tick_ms: the
// longest single dispatch of a tick's main-thread part (target under 20).
// With journal:1 every tick is also journaled (a file in a temporary
// folder); journal_ratio = its max_tick_ms divided by that of the polling
// without a journal.
// many_devices: 24 answering and 4 silent devices on a paced 19200 bit/s
// line, every one polled, one selected, the all-devices table open; its
// max_gap_ms is the window thread's longest block while the line's owner
// feeds it every device's polls (target under 20).
// The machine's other load shows in every run; compare them side by side.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "WindowBench.h"
#include "devices/DeviceListCommands.h"
#include "devices/SelectedDeviceTicks.h"
#include "keeping/HistoryRecorder.h"
#include "support/SimProcess.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"
#include "window/Graphic.h"

namespace {

// Long enough for several ticks; the period leaves room for the 420 ms that
// a silent device costs.
constexpr int kRunMs = 6000;
constexpr int kPeriodMs = 500;
constexpr int kSilentAddress = 9;

// Times every dispatch of the line's results into the main thread (the
// bare user events of its queue): while a device is polled, those are the
// ticks.
class TimingApplication : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!watching || event->type() != QEvent::User) {
            return QApplication::notify(receiver, event);
        }
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        longestNs = std::max(longestNs, clock.nsecsElapsed());
        return result;
    }

    bool watching = false;
    qint64 longestNs = 0;
};

TimingApplication* app = nullptr;
SimProcess* sim = nullptr;
double baselineGapMs = 0;
double unjournaledTickMs = 0;
QTemporaryDir* journalFolder = nullptr;

void BM_EventLoop(benchmark::State& state) {
    const bool polling = state.range(0) != 0;
    const bool journaled = state.range(1) != 0;
    setJournalLocation({journaled, journalFolder->filePath("journal.vornj")});
    for (auto _ : state) {
        CMainFrame frame;
        frame.show();
        CTolmexView& view = *frame.view();
        view.OnTrendToggle();  // the chart repaints on every tick
        view.session().takePort(OpenSerialPort(9600, sim->port(), 8, 0, 0),
                                LineSettings{9600, 8, 0, 0});
        SelectedDeviceTicks& cycle = view.selectedDeviceTicks();
        cycle.setPeriod(kPeriodMs);
        appendDeviceLine(view.session(), QString::number(kSilentAddress) + ' ', kSilentAddress);
        if (polling) {
            {
                auto* list = qobject_cast<QListView*>(view.control(1000));
                list->setCurrentIndex(list->model()->index(0, list->modelColumn()));
            };
            if (!runUntil([&] { return cycle.isPolling(); }, 5000)) {
                state.SkipWithError("the worker did not start polling");
                return;
            }
        }
        const size_t before = view.history().size();
        app->watching = true;
        app->longestNs = 0;
        const double gap = longestLoopGap(kRunMs);
        app->watching = false;
        const size_t ticks = view.history().size() - before;

        state.SetIterationTime(gap / 1e3);
        state.counters["max_gap_ms"] = gap;
        state.counters["ticks"] = static_cast<double>(ticks);
        if (polling) {
            const double tickMs = static_cast<double>(app->longestNs) / 1e6;
            state.counters["max_tick_ms"] = tickMs;
            state.counters["ratio"] = baselineGapMs > 0 ? gap / baselineGapMs : 0;
            if (journaled) {
                state.counters["journal_ratio"] =
                    unjournaledTickMs > 0 ? tickMs / unjournaledTickMs : 0;
            } else {
                unjournaledTickMs = tickMs;
            }
        } else {
            baselineGapMs = gap;
        }
        frame.close();
    }
}
// The baseline first: the ratios of the others divide by it, and the
// journaled polling's by the polling without a journal.
BENCHMARK(BM_EventLoop)
    ->ArgNames({"polling", "journal"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

SimProcess* manyDevices = nullptr;
constexpr int kAnswering = 24;
constexpr int kSilent = 4;

void BM_ManyDevices(benchmark::State& state) {
    setJournalLocation({false, journalFolder->filePath("many.vornj")});
    for (auto _ : state) {
        CMainFrame frame;
        frame.show();
        CTolmexView& view = *frame.view();
        view.OnTrendToggle();
        view.session().takePort(OpenSerialPort(19200, manyDevices->port(), 8, 0, 0),
                                LineSettings{19200, 8, 0, 0});
        for (int a = 1; a <= kAnswering + kSilent; ++a) {
            appendDeviceLine(view.session(), QString::number(a) + ' ', static_cast<uint8_t>(a));
        }
        auto* list = qobject_cast<QListView*>(view.control(1000));
        list->setCurrentIndex(list->model()->index(0, list->modelColumn()));
        view.OnAllDevices();
        if (!runUntil([&] { return view.selectedDeviceTicks().isPolling(); }, 5000)) {
            state.SkipWithError("the selected device was not shown");
            return;
        }
        // Past the silent devices' back-off.
        runUntil([] { return false; }, 4000);
        const size_t before = view.history().size();
        app->watching = true;
        app->longestNs = 0;
        const double gap = longestLoopGap(kRunMs);
        app->watching = false;
        state.SetIterationTime(gap / 1e3);
        state.counters["max_gap_ms"] = gap;
        state.counters["max_call_ms"] = static_cast<double>(app->longestNs) / 1e6;
        state.counters["ticks"] = static_cast<double>(view.history().size() - before);
        state.counters["ratio"] = baselineGapMs > 0 ? gap / baselineGapMs : 0;
        frame.close();
    }
}
BENCHMARK(BM_ManyDevices)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const BenchSettings settings;
    TimingApplication application(argc, argv);
    settings.apply();
    app = &application;
    // The journal of the run, never the user's.
    QTemporaryDir journals;
    journalFolder = &journals;

    SimProcess line({"addr=1,behaviour=normal",
                     "addr=" + std::to_string(kSilentAddress) + ",behaviour=silent"});
    sim = &line;
    std::vector<std::string> devices;
    for (int a = 1; a <= kAnswering + kSilent; ++a) {
        devices.push_back("addr=" + std::to_string(a) +
                          (a > kAnswering ? ",behaviour=silent" : ",behaviour=normal"));
    }
    SimProcess many(devices, SimProcess::Options{.baud = 19200, .pace = true});
    manyDevices = &many;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
