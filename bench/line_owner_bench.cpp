// The owner of the line polling a paced vorn-sim, once its silent devices
// have backed off to a poll a minute (about 65 s of warm-up), over a window
// of 65 s that holds one whole round of those polls:
//   build/bench/line_owner_bench      (about four and a half minutes)
// every_second_share: the share of the window's seconds (counted on the
//   devices' grid) in which every answering device got its sample;
// busy_over_wire_answered: the line time of the answered polls (their
//   PollReport::busy) divided by the wire time of their frames, 8 bytes of
//   request and 13 of reply, each followed by a 3.5-character gap;
// busy_over_wire_all: the same over every poll, a silent one's wire being
//   its request and one gap (its time-out is the line's loss);
// busy_over_frames_answered: the answered polls against their 21 bytes alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "line/LineOwner.h"
#include "support/PollRecorder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = PollRecorder::Clock;
using Polls = PollRecorder::Polls;

constexpr auto kWindow = 65s;
// Three misses, then 2, 4, 8, 16 and 32 s: the eighth sets a minute.
constexpr uint64_t kMissesToAMinute = 8;

std::chrono::duration<double> seconds(std::chrono::nanoseconds d) {
    return d;
}

void BM_OwnerPolling(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    const auto answering = static_cast<int>(state.range(1));
    const auto silent = static_cast<int>(state.range(2));
    std::vector<std::string> line;
    std::vector<PolledDevice> devices;
    std::set<int> quiet;
    // The silent ones spread through the list, as on a real line.
    const int total = answering + silent;
    for (int a = 1; a <= total; ++a) {
        const bool isSilent = a % (total / silent) == 0 && static_cast<int>(quiet.size()) < silent;
        if (isSilent) {
            quiet.insert(a);
        }
        line.push_back("addr=" + std::to_string(a) +
                       (isSilent ? ",behaviour=silent" : ",behaviour=fixed,pressure=1"));
        devices.push_back({static_cast<uint8_t>(a), 0});
    }
    SimProcess sim(line, {.baud = baud, .pace = true});
    const LineSettings settings{.baudRate = baud};
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(OpenSerialPort(sim.port(), settings));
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
    const auto first = secondOf(warm.back().at) + 1;
    const auto end = first + kWindow.count();

    Polls window;
    for (auto _ : state) {
        if (!recorder.waitFor([&](const Polls& polls) { return secondOf(polls.back().at) >= end; },
                              kWindow + 30s)) {
            state.SkipWithError("the owner stopped polling");
            return;
        }
        for (const PollRecorder::Poll& poll : recorder.polls()) {
            const auto second = secondOf(poll.at);
            if (second >= first && second < end) {
                window.push_back(poll);
            }
        }
        state.SetIterationTime(static_cast<double>(kWindow.count()));
    }
    owner.stop();

    std::map<long long, std::set<int>> sampled;
    std::chrono::nanoseconds busyAnswered{0}, busyAll{0};
    std::chrono::nanoseconds wireAnswered{0}, wireAll{0}, framesAnswered{0};
    int answered = 0, unanswered = 0;
    const auto gap = WireTime(settings, 7) / 2;
    for (const PollRecorder::Poll& poll : window) {
        busyAll += poll.report.busy;
        if (poll.answered()) {
            sampled[secondOf(poll.at)].insert(poll.report.device.address);
            busyAnswered += poll.report.busy;
            const auto frames = WireTime(settings, 8) + WireTime(settings, 13);
            framesAnswered += frames;
            wireAnswered += frames + 2 * gap;
            wireAll += frames + 2 * gap;
            ++answered;
        } else {
            wireAll += WireTime(settings, 8) + gap;
            ++unanswered;
        }
    }
    int fullSeconds = 0;
    for (auto second = first; second < end; ++second) {
        fullSeconds += static_cast<int>(sampled[second].size()) == answering ? 1 : 0;
    }
    state.counters["every_second_share"] = static_cast<double>(fullSeconds) / kWindow.count();
    state.counters["seconds"] = static_cast<double>(kWindow.count());
    state.counters["polls_answered"] = answered;
    state.counters["polls_silent"] = unanswered;
    state.counters["busy_over_wire_answered"] = seconds(busyAnswered) / seconds(wireAnswered);
    state.counters["busy_over_wire_all"] = seconds(busyAll) / seconds(wireAll);
    state.counters["busy_over_frames_answered"] = seconds(busyAnswered) / seconds(framesAnswered);
}
BENCHMARK(BM_OwnerPolling)
    ->ArgNames({"baud", "answering", "silent"})
    ->Args({19200, 24, 4})
    ->Args({9600, 12, 4})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
