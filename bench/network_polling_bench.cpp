// The owner of the line polling 24 answering and 4 silent devices once a
// second on a paced 19200 bit/s vorn-sim, directly on its pseudo-terminal
// and through ser2net in raw mode in front of it (as installed, and with
// nodelay and no chardelay as the README advises), each once its silent
// devices have backed off to a poll a minute (about 65 s of warm-up), over a
// window of VORN_BENCH_SECONDS (40):
//   build/bench/network_polling_bench      (about six minutes)
// every_second_share: the share of the window's seconds (on the devices'
//   grid) in which every answering device got its sample;
// busy_per_answered_ms: the line time of an answered poll (PollReport::busy);
// busy_per_second_ms: the line time of all polls over the window, a second;
// through ser2net also busy_ratio_answered and busy_ratio_all, the same two
//   against the direct line of the same run (which runs first).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "line/LineOwner.h"
#include "support/PollRecorder.h"
#include "support/Ser2netProcess.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = PollRecorder::Clock;
using Polls = PollRecorder::Polls;

constexpr uint32_t kBaud = 19200;
constexpr int kAnswering = 24;
constexpr int kSilent = 4;
// Three misses, then 2, 4, 8, 16 and 32 s: the eighth sets a minute.
constexpr uint64_t kMissesToAMinute = 8;

std::chrono::seconds windowLength() {
    const char* text = std::getenv("VORN_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::max(10, std::atoi(text)) : 40);
}

double millisecondsOf(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The direct line's figures, for the ratios of the network run after it.
double directBusyPerAnswered = 0;
double directBusyPerSecond = 0;

enum class Kind { Direct, Ser2netRaw, Ser2netPrompt };

void BM_PolledLine(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    if (kind != Kind::Direct && !Ser2netProcess::executable()) {
        state.SkipWithError("ser2net is not installed");
        return;
    }
    std::vector<std::string> line;
    std::vector<PolledDevice> devices;
    std::set<int> quiet;
    const int total = kAnswering + kSilent;
    for (int a = 1; a <= total; ++a) {
        // The silent ones spread through the list, as on a real line.
        const bool isSilent = a % (total / kSilent) == 0;
        if (isSilent) {
            quiet.insert(a);
        }
        line.push_back("addr=" + std::to_string(a) +
                       (isSilent ? ",behaviour=silent" : ",behaviour=fixed,pressure=1"));
        devices.push_back({static_cast<uint8_t>(a), 0});
    }
    SimProcess sim(line, {.baud = kBaud, .pace = true});
    std::unique_ptr<Ser2netProcess> server;
    std::string address = sim.port();
    if (kind != Kind::Direct) {
        server = std::make_unique<Ser2netProcess>(sim.port(), Ser2netProcess::Mode::Raw, kBaud,
                                                  kind == Kind::Ser2netPrompt);
        address = server->address();
    }
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(OpenSerialPort(address, LineSettings{.baudRate = kBaud}));
    owner.setDevices(devices);

    auto backedOffFully = [&](const Polls& polls) {
        std::map<int, uint64_t> misses;
        for (const PollRecorder::Poll& poll : polls) {
            misses[poll.report.device.address] = poll.report.misses;
        }
        return std::all_of(quiet.begin(), quiet.end(),
                           [&](int a) { return misses[a] >= kMissesToAMinute; });
    };
    if (!recorder.waitFor(backedOffFully, 120s)) {
        state.SkipWithError("the silent devices did not back off");
        return;
    }
    const Polls warm = recorder.polls();
    // The devices' grid: all were listed at once and first asked together.
    const Clock::time_point grid = warm.front().at - warm.front().report.busy;
    auto secondOf = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t - grid).count();
    };
    const auto window = windowLength();
    const auto first = secondOf(warm.back().at) + 1;
    const auto end = first + window.count();

    Polls inWindow;
    for (auto _ : state) {
        if (!recorder.waitFor([&](const Polls& polls) { return secondOf(polls.back().at) >= end; },
                              window + 30s)) {
            state.SkipWithError("the owner stopped polling");
            return;
        }
        for (const PollRecorder::Poll& poll : recorder.polls()) {
            const auto second = secondOf(poll.at);
            if (second >= first && second < end) {
                inWindow.push_back(poll);
            }
        }
        state.SetIterationTime(static_cast<double>(window.count()));
    }
    owner.stop();

    std::map<long long, std::set<int>> sampled;
    std::chrono::nanoseconds busyAnswered{0}, busyAll{0};
    int answered = 0;
    for (const PollRecorder::Poll& poll : inWindow) {
        busyAll += poll.report.busy;
        if (poll.answered()) {
            sampled[secondOf(poll.at)].insert(poll.report.device.address);
            busyAnswered += poll.report.busy;
            ++answered;
        }
    }
    int fullSeconds = 0;
    for (auto second = first; second < end; ++second) {
        fullSeconds += static_cast<int>(sampled[second].size()) == kAnswering ? 1 : 0;
    }
    const double perAnswered = answered > 0 ? millisecondsOf(busyAnswered) / answered : 0;
    const double perSecond = millisecondsOf(busyAll) / static_cast<double>(window.count());
    state.counters["every_second_share"] = static_cast<double>(fullSeconds) / window.count();
    state.counters["seconds"] = static_cast<double>(window.count());
    state.counters["polls_answered"] = answered;
    state.counters["busy_per_answered_ms"] = perAnswered;
    state.counters["busy_per_second_ms"] = perSecond;
    if (kind == Kind::Direct) {
        directBusyPerAnswered = perAnswered;
        directBusyPerSecond = perSecond;
    } else if (directBusyPerAnswered > 0) {
        state.counters["busy_ratio_answered"] = perAnswered / directBusyPerAnswered;
        state.counters["busy_ratio_all"] = perSecond / directBusyPerSecond;
    }
}
BENCHMARK(BM_PolledLine)
    ->ArgNames({"ser2net"})
    ->Arg(static_cast<int>(Kind::Direct))
    ->Arg(static_cast<int>(Kind::Ser2netRaw))
    ->Arg(static_cast<int>(Kind::Ser2netPrompt))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
