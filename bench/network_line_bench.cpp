// A quick search of 247 addresses on a paced 9600 bit/s line with three
// devices, through each way of reaching it: the pseudo-terminal directly,
// vorn-sim's own raw TCP server, and ser2net in raw and RFC 2217 mode in
// front of the pseudo-terminal. Reports the seconds of one search; each
// network kind also as a ratio to the direct line of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/QuickSearch.h"
#include "link/SerialPort.h"
#include "support/Ser2netProcess.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kDevices{"addr=3", "addr=100", "addr=247"};

enum class Kind { Direct, SimServer, Ser2netRaw, Ser2netRfc2217 };

double directSeconds = 0;

// Seconds of one quick search of 1..247; the devices found in `found`.
double searchSeconds(SerialPort& port, int& found) {
    found = 0;
    const auto start = Clock::now();
    QuickSearch(
        port, QuickSearchOptions{}, [] { return false; },
        [&](const QuickSearchStep& step) {
            found += step.probe.outcome == ProbeResult::Outcome::Identified ? 1 : 0;
            return true;
        });
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_QuickSearch247(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const bool overTcp = kind == Kind::SimServer;
    if ((kind == Kind::Ser2netRaw || kind == Kind::Ser2netRfc2217) &&
        !Ser2netProcess::executable()) {
        state.SkipWithError("ser2net is not installed");
        return;
    }
    SimProcess sim(kDevices, SimProcess::Options{.pace = true, .serve = overTcp});
    std::unique_ptr<Ser2netProcess> server;
    std::string address = sim.port();
    if (kind == Kind::Ser2netRaw || kind == Kind::Ser2netRfc2217) {
        server = std::make_unique<Ser2netProcess>(sim.port(), kind == Kind::Ser2netRaw
                                                                  ? Ser2netProcess::Mode::Raw
                                                                  : Ser2netProcess::Mode::Rfc2217);
        address = server->address();
    }
    const SerialPortPtr port = OpenSerialPort(address, LineSettings{9600, 8, 0, 0});
    double seconds = 0;
    int found = 0;
    for (auto _ : state) {
        seconds = searchSeconds(*port, found);
        state.SetIterationTime(seconds);
    }
    if (found != static_cast<int>(kDevices.size())) {
        state.SkipWithError("the search did not find every device");
        return;
    }
    state.counters["seconds"] = seconds;
    if (kind == Kind::Direct) {
        directSeconds = seconds;
    } else if (directSeconds > 0) {
        state.counters["vs_direct"] = seconds / directSeconds;
    }
}

BENCHMARK(BM_QuickSearch247)
    ->ArgName("kind")  // 0 direct, 1 vorn-sim's server, 2 ser2net raw, 3 ser2net RFC 2217
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
