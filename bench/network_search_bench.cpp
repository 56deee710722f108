// A whole search of a line on which nothing answers, at 9600 bit/s, against
// the time the port's time-outs alone allow for it: 247 probes of 990 ms
// (30 ms + 30 ms for each of the 32 bytes a probe may read).
//   build/bench/network_search_bench      (about four minutes)
// ratio: the search's time divided by that budget; what lies above 1 is the
// search's own cost (purges, writes, the 5 ms stop checks, the reports).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "link/SerialPort.h"
#include "network/SearchWorker.h"
#include "session/AutoResetEvent.h"
#include "support/SimProcess.h"

namespace {

constexpr double kProbeTimeoutSeconds = 0.990;

void BM_SilentLineSearch(benchmark::State& state) {
    // One device that never answers: the line is as quiet as an empty one.
    SimProcess sim({"addr=247,behaviour=silent"}, SimProcess::Options{9600, true, {}});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    AutoResetEvent stopEvent(false);
    int reported = 0;
    double seconds = 0;
    for (auto _ : state) {
        reported = 0;
        const auto begin = std::chrono::steady_clock::now();
        const SearchEnd end =
            SearchAddresses(*port, stopEvent, {}, [&reported](const SearchStep& step) {
                reported += step.probe.outcome == ProbeResult::Outcome::NoAnswer ? 1 : 0;
                return true;
            });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        if (end != SearchEnd::Completed) {
            state.SkipWithError("the search did not run to its end");
        }
    }
    const double budget = (kLastSearchAddress - kFirstSearchAddress + 1) * kProbeTimeoutSeconds;
    state.counters["search_s"] = seconds;
    state.counters["timeouts_s"] = budget;
    state.counters["ratio"] = seconds / budget;
    state.counters["no_answer"] = reported;
    int heard = 0;
    for (const auto& request : sim.requests()) {
        heard += request.size() == 4 && request[1] == 0x11 ? 1 : 0;
    }
    state.counters["probes_heard"] = heard;
}

}  // namespace

BENCHMARK(BM_SilentLineSearch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
