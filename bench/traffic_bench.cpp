// The measurement round trip with the traffic view open, against the same
// round trip with it closed, on one paced vorn-sim line at 9600 bit/s; the
// transactions run on a worker while the main thread shows the frames.
//   build/bench/traffic_bench
// ratio: open / closed (target at most 1.05).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "support/SimProcess.h"
#include "window/TrafficWindow.h"

namespace {

// As in the program: the transactions on a worker, the window's events on
// the main thread meanwhile.
double roundTrips(DeviceContext& device, int count) {
    std::atomic<bool> done{false};
    double seconds = 0;
    std::thread worker([&] {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            ReadMeasurement(device);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        done = true;
        QMetaObject::invokeMethod(
            qApp, [] {}, Qt::QueuedConnection);  // wakes the loop
    });
    while (!done) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker.join();
    QApplication::processEvents();
    return seconds / count;
}

void BM_RoundTripTrafficOpen(benchmark::State& state) {
    SimProcess sim({"addr=1"}, SimProcess::Options{9600, true});
    DeviceContext device;
    device.port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    device.address = 1;
    TrafficWindow window;
    constexpr int kTrips = 100;
    double closed = 0;
    double open = 0;
    for (auto _ : state) {
        window.hide();
        closed = roundTrips(device, kTrips);
        window.show();
        open = roundTrips(device, kTrips);
        state.SetIterationTime(open);
    }
    state.counters["closed_ms"] = closed * 1000;
    state.counters["open_ms"] = open * 1000;
    state.counters["ratio"] = open / closed;
    state.counters["lines"] = static_cast<double>(window.lines().size());
}

}  // namespace

BENCHMARK(BM_RoundTripTrafficOpen)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
