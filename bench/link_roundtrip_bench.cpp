// Round trip of a measurement transaction against vorn-sim on its
// pseudo-terminal, as ratios against baselines of the same run:
// - paced at the line's bit rate: against the wire time of its 21 bytes
//   (8 of request, 13 of reply); a reply must be taken the moment its last
//   byte is there, so the ratio stays near 1; the same on a line that hears
//   its requests, with the echo setting on (the echo shares the request's
//   wire time on a real two-wire line);
// - unpaced: against libmodbus reading the same registers from the same
//   device over the same line.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "link/Transactions.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kDevice = "addr=1,behaviour=fixed,temperature=25,pressure=101.325";
constexpr size_t kWireBytes = 8 + 13;
constexpr int kBitsPerCharacter = 10;  // 8N1

DeviceContext contextFor(const SerialPortPtr& port) {
    DeviceContext context;
    context.port = port;
    context.address = 1;
    return context;
}

double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

double mean(const std::vector<double>& samples) {
    double total = 0;
    for (double s : samples) {
        total += s;
    }
    return samples.empty() ? 0 : total / static_cast<double>(samples.size());
}

double readMeasurementSeconds(DeviceContext& device, benchmark::State& state) {
    const auto start = Clock::now();
    const MeasurementResult result = ReadMeasurement(device);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.outcome != MeasurementResult::Outcome::Values) {
        state.SkipWithError("the measurement failed");
    }
    return seconds;
}

void BM_PacedMeasurement(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    const bool echo = state.range(1) != 0;
    SimProcess sim({kDevice}, {.baud = baud, .pace = true, .echo = echo, .extraArgs = {}});
    SerialPortPtr port = OpenSerialPort(sim.port(), LineSettings{.baudRate = baud, .echo = echo});
    DeviceContext device = contextFor(port);
    const double wire = static_cast<double>(kWireBytes * kBitsPerCharacter) / baud;
    std::vector<double> samples;
    for (auto _ : state) {
        const double seconds = readMeasurementSeconds(device, state);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["mean_ms"] = mean(samples) * 1e3;
    state.counters["ratio_to_wire"] = mean(samples) / wire;
    state.counters["median_ratio_to_wire"] = median(samples) / wire;
    state.counters["best_ratio_to_wire"] = *std::min_element(samples.begin(), samples.end()) / wire;
}
BENCHMARK(BM_PacedMeasurement)
    ->ArgNames({"baud", "echo"})
    ->ArgsProduct({{1200, 9600, 38400}, {0, 1}})
    ->UseManualTime()
    ->MinTime(2.0);

void BM_UnpacedMeasurementVsLibmodbus(benchmark::State& state) {
    SimProcess sim({kDevice});
    SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    DeviceContext device = contextFor(port);

    modbus_t* reference = modbus_new_rtu(sim.port().c_str(), 9600, 'N', 8, 1);
    if (!reference || modbus_set_slave(reference, 1) != 0 || modbus_connect(reference) != 0) {
        state.SkipWithError("libmodbus cannot open the line");
        if (reference) {
            modbus_free(reference);
        }
        return;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    bool oursFirst = true;
    for (auto _ : state) {
        uint16_t registers[4] = {};
        double link = 0;
        double libmodbus = 0;
        // Alternate the order, so neither always follows the other.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst) {
                link = readMeasurementSeconds(device, state);
            } else {
                const auto start = Clock::now();
                if (modbus_read_input_registers(reference, 0x50, 4, registers) != 4) {
                    state.SkipWithError("libmodbus read failed");
                }
                libmodbus = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(link);
        ours.push_back(link);
        theirs.push_back(libmodbus);
        benchmark::DoNotOptimize(registers);
    }
    modbus_close(reference);
    modbus_free(reference);
    state.counters["link_us"] = mean(ours) * 1e6;
    state.counters["libmodbus_us"] = mean(theirs) * 1e6;
    state.counters["ratio_to_libmodbus"] = mean(ours) / mean(theirs);
    state.counters["median_ratio_to_libmodbus"] = median(ours) / median(theirs);
}
BENCHMARK(BM_UnpacedMeasurementVsLibmodbus)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
