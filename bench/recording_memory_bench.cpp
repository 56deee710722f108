// The window's private memory while it polls 32 devices of a vorn-sim line
// and shows one whose journal holds thirty full days, against the same window
// polling one device with an empty journal, in the same run.
//   build/bench/recording_memory_bench
// private_mb: the 32-device window (target under 150); baseline_mb: the
// one-device window; ratio = private_mb / baseline_mb. Private memory is
// Private_Clean + Private_Dirty of /proc/PID/smaps_rollup: what the process
// holds of its own, without the shared libraries' pages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FullJournal.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

constexpr int kMeasure = 0x04;

double privateMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    double kb = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            std::istringstream fields(line.substr(line.find(':') + 1));
            double v = 0;
            fields >> v;
            kb += v;
        }
    }
    return kb / 1024.0;
}

// Starts the window on a line of `devices`, shows device 1, lets it poll
// for `seconds` and returns its private memory.
double windowMemory(int devices, const std::string& folder, int seconds) {
    std::vector<std::string> setups;
    std::vector<std::string> arguments = {"--port", "", "--journal", folder};
    for (int a = 1; a <= devices; ++a) {
        setups.push_back("addr=" + std::to_string(a) +
                         ",model=1008,serial=" + std::to_string(5000 + a) + ",behaviour=normal");
        arguments.push_back("--device");
        arguments.push_back(std::to_string(a));
    }
    SimProcess sim(setups);
    arguments[1] = sim.port();
    BackgroundProgram window(VORN_PATH, arguments, {"QT_QPA_PLATFORM=offscreen"});
    for (int a = 1; a <= devices; ++a) {
        sim.waitForRequests(a, kMeasure, 2, std::chrono::seconds(60));
    }
    const int start = sim.requestCount(1, kMeasure);
    sim.waitForRequests(1, kMeasure, start + seconds, std::chrono::seconds(seconds * 4));
    const double mb = privateMegabytes(window.pid());
    window.stop(SIGTERM);
    return mb;
}

void BM_PrivateMemoryOf32Devices(benchmark::State& state) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vorn_memory_bench_" + std::to_string(getpid()));
    double measured = 0;
    double baseline = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(root);
        WriteFullJournal((root / "many").string(), 5001, 1,
                         std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
        baseline = windowMemory(1, (root / "one").string(), 10);
        measured = windowMemory(32, (root / "many").string(), 20);
    }
    std::filesystem::remove_all(root);
    state.counters["private_mb"] = measured;
    state.counters["baseline_mb"] = baseline;
    state.counters["ratio"] = baseline > 0 ? measured / baseline : 0;
}
BENCHMARK(BM_PrivateMemoryOf32Devices)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
