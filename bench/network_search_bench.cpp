// A whole search of a line on which nothing answers, at 9600 bit/s, against
// the time the port's time-outs alone allow for it: 247 probes of 990 ms
// (30 ms + 30 ms for each of the 32 bytes a probe may read).
//   build/bench/network_search_bench      (about four minutes)
//   build/bench/network_search_bench --benchmark_filter=Quick   (the quick ones)
// ratio: the search's time divided by that budget; what lies above 1 is the
// search's own cost (purges, writes, the 5 ms stop checks, the reports).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <vector>

#include "devices/NetworkSearch.h"
#include "link/QuickSearch.h"
#include "link/SerialPort.h"
#include "support/SimProcess.h"

namespace {

constexpr double kProbeTimeoutSeconds = 0.990;

void BM_SilentLineSearch(benchmark::State& state) {
    // One device that never answers: the line is as quiet as an empty one.
    SimProcess sim({"addr=247,behaviour=silent"}, SimProcess::Options{9600, true, {}});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    int reported = 0;
    double seconds = 0;
    for (auto _ : state) {
        reported = 0;
        const auto begin = std::chrono::steady_clock::now();
        const SearchEnd end = searchAddresses(*port, {}, [&reported](const SearchStep& step) {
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

// The quick search of the same silent line, against today's budget and
// against its own bound: 247 x (the probe's wire time + the allowance).
void BM_QuickSilentLineSearch(benchmark::State& state) {
    SimProcess sim({"addr=247,behaviour=silent"});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        QuickSearch(*port, QuickSearchOptions{}, {}, [](const QuickSearchStep&) { return true; });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
    }
    const double addresses = kLastSearchAddress - kFirstSearchAddress + 1;
    const double shortTimeout =
        std::chrono::duration<double>(WireTime(port->lineSettings(), 4) + kDefaultAnswerAllowance)
            .count();
    state.counters["quick_s"] = seconds;
    state.counters["short_bound_s"] = addresses * shortTimeout;
    state.counters["ratio_to_bound"] = seconds / (addresses * shortTimeout);
    state.counters["ratio_to_full"] = seconds / (addresses * kProbeTimeoutSeconds);
}

// scan --all-rates --fast of a silent line over 1200..38400 bit/s.
void BM_QuickAllRatesSilentLine(benchmark::State& state) {
    SimProcess sim({"addr=247,behaviour=silent"});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    const std::vector<uint32_t> rates{38400, 19200, 14400, 9600, 4800, 2400, 1200};
    double seconds = 0;
    double bound = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        AcrossRates(*port, rates, [&](uint32_t) {
            QuickSearch(*port, QuickSearchOptions{}, {},
                        [](const QuickSearchStep&) { return true; });
            return true;
        });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
    }
    for (const uint32_t rate : rates) {
        const LineSettings line{rate, 8, 0, 0};
        bound += 247 *
                 std::chrono::duration<double>(WireTime(line, 4) + kDefaultAnswerAllowance).count();
    }
    state.counters["all_rates_s"] = seconds;
    state.counters["short_bound_s"] = bound;
    state.counters["ratio_to_bound"] = seconds / bound;
}

}  // namespace

BENCHMARK(BM_QuickSilentLineSearch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_QuickAllRatesSilentLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SilentLineSearch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
