// Every device's journal: 32 devices sampled each second, appended through
// their writers, against a plain pwrite loop of the same records to the same
// offsets of 32 files.
//   build/bench/journal_writer_bench
// BM_WritersAgainstPwrite: ratio = 32 JournalWriters' appends divided by the
// plain loop (the writers add the encoding's bookkeeping and their sync
// clock; target below 1.5).
// BM_StoreAgainstPwrite: ratio = the same samples through DeviceJournals,
// from append until all are in the files, divided by the plain loop; the
// caller's share is caller_us_per_append (target a few microseconds: the
// window's thread never waits on the disk).
// BM_LoadFullJournal: what selecting a device with thirty full days costs:
// load_s for its 2,592,000 records read back through the store (target under
// 0.15 s, off the window's thread), ratio_to_fill = the load divided by
// recording the same samples in memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FullJournal.h"
#include "recording/DeviceJournals.h"
#include "recording/JournalWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDevices = 32;
constexpr int kSeconds = 2000;  // samples per device
constexpr uint32_t kCapacity = HISTORY_CAPACITY;
constexpr int64_t kT0 = 1'700'000'000;

std::string scratch() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "vorn-journal-writer-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string key(int d) {
    return journalKey(static_cast<uint16_t>(10000 + d), static_cast<uint8_t>(d + 1));
}

JournalSample sampleOf(int d, int k) {
    JournalSample s;
    s.utcSeconds = kT0 + k;
    s.pressure = 100.0f + static_cast<float>(k % 1000) / 10.0f;
    s.temperature = 20.0f + static_cast<float>(d);
    s.device = static_cast<uint16_t>(10000 + d);
    s.address = static_cast<uint8_t>(d + 1);
    return s;
}

double plainLoop(const std::string& dir) {
    std::vector<int> fds;
    for (int d = 0; d < kDevices; ++d) {
        fds.push_back(::open(journalPath(dir, key(d) + "-plain").c_str(),
                             O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    }
    uint8_t header[kJournalHeaderSize] = {};
    for (int fd : fds) {
        benchmark::DoNotOptimize(::pwrite(fd, header, sizeof header, 0));
        ::fdatasync(fd);
    }
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < kSeconds; ++k) {
        for (int d = 0; d < kDevices; ++d) {
            JournalSample s = sampleOf(d, k);
            s.sequence = static_cast<uint64_t>(k);
            uint8_t bytes[kJournalRecordSize];
            encodeRecord(s, bytes);
            benchmark::DoNotOptimize(
                ::pwrite(fds[d], bytes, sizeof bytes,
                         static_cast<off_t>(journalSlotOffset(s.sequence, kCapacity))));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int fd : fds) {
        ::close(fd);
    }
    return seconds;
}

void BM_WritersAgainstPwrite(benchmark::State& state) {
    double writers = 0;
    double plain = 0;
    for (auto _ : state) {
        const std::string dir = scratch();
        std::vector<std::unique_ptr<JournalWriter>> w;
        for (int d = 0; d < kDevices; ++d) {
            w.push_back(std::make_unique<JournalWriter>(
                std::move(*openJournalFile(journalPath(dir, key(d)))), kCapacity, key(d)));
            w.back()->open(Clock::now());
        }
        const Clock::time_point start = Clock::now();
        for (int k = 0; k < kSeconds; ++k) {
            for (int d = 0; d < kDevices; ++d) {
                w[d]->append(sampleOf(d, k), Clock::now());
            }
        }
        writers += std::chrono::duration<double>(Clock::now() - start).count();
        w.clear();
        plain += plainLoop(dir);
    }
    state.counters["ratio"] = writers / plain;
    state.counters["us_per_append"] = writers / state.iterations() / (kDevices * kSeconds) * 1e6;
}

void BM_StoreAgainstPwrite(benchmark::State& state) {
    double store = 0;
    double caller = 0;
    double plain = 0;
    for (auto _ : state) {
        const std::string dir = scratch();
        {
            DeviceJournalsOptions o;
            o.folder = dir;
            DeviceJournals journals(o);
            // The files are made before the clock starts, as the plain loop's.
            for (int d = 0; d < kDevices; ++d) {
                MeasurementHistory h;
                journals.loadInto(key(d), h);
            }
            const Clock::time_point start = Clock::now();
            for (int k = 0; k < kSeconds; ++k) {
                for (int d = 0; d < kDevices; ++d) {
                    const JournalSample s = sampleOf(d, k);
                    journals.append(key(d), s.utcSeconds, s.pressure, s.temperature, s.device,
                                    s.address);
                }
            }
            caller += std::chrono::duration<double>(Clock::now() - start).count();
            journals.waitWritten();
            store += std::chrono::duration<double>(Clock::now() - start).count();
        }
        plain += plainLoop(dir);
    }
    state.counters["ratio"] = store / plain;
    state.counters["caller_us_per_append"] =
        caller / state.iterations() / (kDevices * kSeconds) * 1e6;
}

}  // namespace

void BM_LoadFullJournal(benchmark::State& state) {
    const std::string folder = scratch();
    const std::string path = WriteFullJournal(folder, 4321, 1, kT0 + HISTORY_CAPACITY);
    const std::string pristine = path + ".pristine";
    std::filesystem::copy_file(path, pristine);
    double loadSeconds = 0;
    double fillSeconds = 0;
    for (auto _ : state) {
        // Each open adds its gap: start from the same file every time.
        std::filesystem::copy_file(pristine, path,
                                   std::filesystem::copy_options::overwrite_existing);
        DeviceJournalsOptions options;
        options.folder = folder;
        DeviceJournals journals(options);
        MeasurementHistory loaded;
        const auto t0 = Clock::now();
        journals.loadInto(journalKey(4321, 1), loaded);
        loadSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (loaded.size() != HISTORY_CAPACITY) {
            state.SkipWithError("the journal did not load whole");
        }
        MeasurementHistory filled;
        const auto t1 = Clock::now();
        for (uint32_t n = 0; n < HISTORY_CAPACITY; ++n) {
            filled.recordUtc(kT0 + n, static_cast<float>(n % 1000), 20.0f, 4321);
            filled.advanceCounter();
        }
        fillSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
        benchmark::DoNotOptimize(filled.size());
    }
    std::filesystem::remove_all(folder);
    state.counters["load_s"] = loadSeconds;
    state.counters["ratio_to_fill"] = fillSeconds > 0 ? loadSeconds / fillSeconds : 0;
}
BENCHMARK(BM_LoadFullJournal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WritersAgainstPwrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreAgainstPwrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
