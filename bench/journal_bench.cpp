// The journal's cost per tick against a tick recorded in memory only, and the
// load of a full thirty-day journal.
//   build/bench/journal_bench
// BM_TickWithJournalAgainstMemoryOnly: ratio = a tick recorded and journaled
// divided by the same tick recorded in memory only; longest_append_us is the
// longest single append seen, beside the longest memory-only tick as the
// machine's own scheduling noise (target: below the 20 ms a tick may block
// the window's thread; the writes and syncs run on the journal's thread).
// BM_LoadFullJournal: load_s for 2,592,000 records (target under 2 s);
// ratio_to_fill = the load divided by recording the same samples in memory;
// rss_ratio = resident memory the load added divided by the history's own
// memory (target at most 1).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "monitor/Journal.h"

namespace {

constexpr int64_t kT0 = 1'700'000'000;

size_t residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

std::string scratchPath(const char* name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vorn-journal-bench";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

JournalOptions optionsFor(const std::string& path) {
    JournalOptions o;
    o.path = QString::fromStdString(path);
    return o;
}

// Loaded first, before anything else has taken or freed large blocks.
void BM_LoadFullJournal(benchmark::State& state) {
    const std::string path = scratchPath("full.vornj");
    std::filesystem::remove(path);
    {
        MeasurementHistory h;
        Journal j(optionsFor(path));
        j.open(h);
        for (uint32_t n = 0; n < HISTORY_CAPACITY; ++n) {
            h.recordUtc(kT0 + n, static_cast<float>(n % 1000), 20.0f);
            h.advanceCounter();
            j.appendNewest(h);
            if (n % 4096 == 0) {
                j.waitWritten();  // keeps the queue, and so the heap, small
            }
        }
    }
    // Keep the file as it was: each load adds its gap.
    const std::string pristine = scratchPath("pristine.vornj");
    std::filesystem::copy_file(path, pristine, std::filesystem::copy_options::overwrite_existing);

    double loadSeconds = 0;
    double fillSeconds = 0;
    double rssGrowth = 0;
    double historyBytes = 0;
    for (auto _ : state) {
        std::filesystem::copy_file(pristine, path,
                                   std::filesystem::copy_options::overwrite_existing);
        const size_t before = residentBytes();
        auto loaded = std::make_unique<MeasurementHistory>();
        const auto t0 = std::chrono::steady_clock::now();
        {
            Journal j(optionsFor(path));
            const Journal::OpenReport r = j.open(*loaded);
            benchmark::DoNotOptimize(r.samples);
        }
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rssGrowth = static_cast<double>(residentBytes() - before);
        historyBytes = static_cast<double>(loaded->memoryBytes());
        if (loaded->size() != HISTORY_CAPACITY) {
            state.SkipWithError("the journal did not load whole");
        }

        auto filled = std::make_unique<MeasurementHistory>();
        const auto t1 = std::chrono::steady_clock::now();
        for (uint32_t n = 0; n < HISTORY_CAPACITY; ++n) {
            filled->recordUtc(kT0 + n, static_cast<float>(n % 1000), 20.0f);
            filled->advanceCounter();
        }
        benchmark::DoNotOptimize(filled.get());
        fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    }
    state.counters["load_s"] = loadSeconds;
    state.counters["ratio_to_fill"] = loadSeconds / fillSeconds;
    state.counters["rss_growth_MB"] = rssGrowth / 1e6;
    state.counters["rss_ratio"] = rssGrowth / historyBytes;
    std::filesystem::remove(path);
    std::filesystem::remove(pristine);
}
BENCHMARK(BM_LoadFullJournal)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TickWithJournalAgainstMemoryOnly(benchmark::State& state) {
    const std::string path = scratchPath("ticks.vornj");
    std::filesystem::remove(path);
    auto journaled = std::make_unique<MeasurementHistory>();
    auto memoryOnly = std::make_unique<MeasurementHistory>();
    Journal j(optionsFor(path));
    j.open(*journaled);
    using Clock = std::chrono::steady_clock;
    Clock::duration withJournal{};
    Clock::duration withoutJournal{};
    Clock::duration longest{};
    Clock::duration longestMemoryOnly{};
    int64_t t = kT0;
    for (auto _ : state) {
        // A batch of ticks each way, so the clock's own cost stays small.
        const auto a = Clock::now();
        for (int k = 0; k < 100; ++k) {
            const auto s = Clock::now();
            memoryOnly->recordUtc(t + k, 1.0f, 2.0f);
            memoryOnly->advanceCounter();
            longestMemoryOnly = std::max(longestMemoryOnly, Clock::now() - s);
        }
        const auto b = Clock::now();
        for (int k = 0; k < 100; ++k) {
            const auto s = Clock::now();
            journaled->recordUtc(t + k, 1.0f, 2.0f);
            journaled->advanceCounter();
            j.appendNewest(*journaled);
            longest = std::max(longest, Clock::now() - s);
        }
        const auto c = Clock::now();
        withoutJournal += b - a;
        withJournal += c - b;
        t += 100;
    }
    const double ticks = static_cast<double>(state.iterations()) * 100;
    const double withUs = std::chrono::duration<double, std::micro>(withJournal).count();
    const double withoutUs = std::chrono::duration<double, std::micro>(withoutJournal).count();
    state.counters["journaled_us"] = withUs / ticks;
    state.counters["memory_only_us"] = withoutUs / ticks;
    state.counters["ratio"] = withUs / withoutUs;
    state.counters["longest_append_us"] =
        std::chrono::duration<double, std::micro>(longest).count();
    state.counters["longest_memory_only_us"] =
        std::chrono::duration<double, std::micro>(longestMemoryOnly).count();
    if (j.failed()) {
        state.SkipWithError("the journal failed");
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_TickWithJournalAgainstMemoryOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
