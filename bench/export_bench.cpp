// The export of a full history (2,592,000 one-second samples, step 1) to the
// text file and to the workbook, each against writing the same bytes with a
// plain buffered write; the workbook export against the same rows written
// straight through libxlsxwriter in a loop of its own; and the peak memory of
// the workbook export. Then the workbook of every device, for one and for
// eight devices with a full recording each, against libxlsxwriter writing
// the same cells in a loop of its own, each run in a child process of its
// own for its peak memory.
//   build/bench/export_bench
//   build/bench/export_bench --benchmark_filter=AllDevices
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "sheets/ExportSelection.h"
#include "sheets/SampleWindow.h"
#include "sheets/SpreadsheetOutput.h"
#include "sheets/TextTable.h"
#include "texts/ExportFileTexts.h"

namespace {

using Clock = std::chrono::steady_clock;

const MeasurementHistory& fullHistory() {
    static MeasurementHistory* history = [] {
        auto* h = new MeasurementHistory;
        h->serialNumber = 1234;
        h->model = 7;
        const COleDateTime t0(2012, 3, 1, 0, 0, 0);
        for (uint32_t k = 0; k < HISTORY_CAPACITY; ++k) {
            // Values as the polling stores them, with a gap now and then.
            const bool gap = k % 997 == 0;
            const float p = gap ? NO_VALUE : static_cast<float>(100000 + k % 5000) / 100.0f;
            const float t = gap ? NO_VALUE : static_cast<float>(200 + k % 150) / 10.0f;
            h->record(t0.addSeconds(k), p, t);
            h->advanceCounter();
        }
        return h;
    }();
    return *history;
}

ExportSelection everything() {
    ExportSelection s;
    s.first = 0;
    s.step = 1;
    s.end = COleDateTime(2013, 1, 1, 0, 0, 0);
    return s;
}

std::filesystem::path scratch(const char* name) {
    return std::filesystem::temp_directory_path() / name;
}

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The baseline: the same bytes through stdio's buffered write.
double plainWriteSeconds(const std::string& bytes, const std::filesystem::path& to) {
    const auto start = Clock::now();
    std::FILE* f = std::fopen(to.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    constexpr size_t kLine = 45;  // write as lines, as the exports do
    for (size_t at = 0; at < bytes.size(); at += kLine) {
        std::fwrite(bytes.data() + at, 1, std::min(kLine, bytes.size() - at), f);
    }
    std::fclose(f);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
    }
    return -1;
}

// Resets the peak resident size, so VmHWM afterwards is this export's peak.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

void finish(benchmark::State& state, double exportSeconds, double plainSeconds, size_t bytes) {
    state.counters["rows"] = HISTORY_CAPACITY;
    state.counters["export_s"] = exportSeconds / static_cast<double>(state.iterations());
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["plain_write_s"] = plainSeconds / static_cast<double>(state.iterations());
    state.counters["ratio_to_plain_write"] = plainSeconds > 0 ? exportSeconds / plainSeconds : 0;
}

// Runs `exportOnce` (true on success) each iteration and times it, then
// times writing the bytes it produced with a plain buffered write.
template <class Export>
void compareWithPlainWrite(benchmark::State& state, const std::filesystem::path& out,
                           const std::filesystem::path& plain, const char* failure,
                           Export exportOnce) {
    double exportSeconds = 0, plainSeconds = 0;
    std::string bytes;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = exportOnce();
        exportSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
        state.PauseTiming();
        if (bytes.empty()) {
            bytes = readAll(out);
        }
        plainSeconds += plainWriteSeconds(bytes, plain);
        state.ResumeTiming();
    }
    finish(state, exportSeconds, plainSeconds, bytes.size());
    std::filesystem::remove(out);
    std::filesystem::remove(plain);
}

void BM_TextExport(benchmark::State& state) {
    const HistorySnapshot snapshot(fullHistory());
    const auto out = scratch("vorn-bench-export.txt");
    compareWithPlainWrite(state, out, scratch("vorn-bench-plain.txt"), "the text export failed",
                          [&] {
                              return WriteTextTable(QString::fromStdString(out.string()), snapshot,
                                                    everything(), ExportFileTexts())
                                         .status == TextTableResult::Status::Written;
                          });
}
BENCHMARK(BM_TextExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The baseline of the workbook: the same rows (a date-time and two numbers,
// blank for a gap) straight through libxlsxwriter in constant-memory mode,
// its temporary rows beside the file as the export keeps them, and a new
// sheet with its header row whenever one is full, as the export does.
double libxlsxwriterSeconds(const HistorySnapshot& snapshot, const std::filesystem::path& to) {
    const auto start = Clock::now();
    const std::string folder = to.parent_path().string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(folder.c_str());
    lxw_workbook* book = workbook_new_opt(to.c_str(), &options);
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "dd.mm.yyyy hh:mm:ss");
    lxw_worksheet* sheet = nullptr;
    int sheets = 0;
    lxw_row_t row = LXW_ROW_MAX;
    bool ok = true;
    forEachSelected(snapshot, everything(), [&](const COleDateTime& t, float p, float temp) {
        if (row >= LXW_ROW_MAX) {
            const std::string name =
                ++sheets == 1 ? "Tolmex" : "Tolmex (" + std::to_string(sheets) + ")";
            sheet = workbook_add_worksheet(book, name.c_str());
            worksheet_write_string(sheet, 0, 0, "Время", nullptr);
            worksheet_write_string(sheet, 0, 1, "Давление", nullptr);
            worksheet_write_string(sheet, 0, 2, "Температура", nullptr);
            row = 1;
        }
        lxw_datetime dt{t.GetYear(), t.GetMonth(),  t.GetDay(),
                        t.GetHour(), t.GetMinute(), static_cast<double>(t.GetSecond())};
        ok = ok && worksheet_write_datetime(sheet, row, 0, &dt, date) == LXW_NO_ERROR;
        if (!isNoValue(p)) {
            ok = ok && worksheet_write_number(sheet, row, 1, p, nullptr) == LXW_NO_ERROR;
            ok = ok && worksheet_write_number(sheet, row, 2, temp, nullptr) == LXW_NO_ERROR;
        }
        ++row;
    });
    ok = workbook_close(book) == LXW_NO_ERROR && ok;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(to);
    return ok ? seconds : 0;
}

void BM_WorkbookExport(benchmark::State& state) {
    const HistorySnapshot snapshot(fullHistory());
    const auto out = scratch("vorn-bench-export.xlsx");
    const std::string driver = FindExcelDriver();
    long peakKb = 0;
    compareWithPlainWrite(
        state, out, scratch("vorn-bench-plain.xlsx"), "the workbook could not be opened", [&] {
            const bool peakKnown = resetPeak();
            const long before = statusKb("VmRSS");
            const bool ok =
                WriteSpreadsheet(out.string(), driver, snapshot, everything(), ExportFileTexts());
            peakKb = peakKnown ? std::max(peakKb, statusKb("VmHWM") - before) : -1;
            return ok;
        });
    state.counters["peak_MB_above_start"] = static_cast<double>(peakKb) / 1024.0;
    const double exportSeconds = state.counters["export_s"].value;
    const double rawSeconds = libxlsxwriterSeconds(snapshot, scratch("vorn-bench-raw.xlsx"));
    state.counters["libxlsxwriter_s"] = rawSeconds;
    state.counters["ratio_to_libxlsxwriter"] = rawSeconds > 0 ? exportSeconds / rawSeconds : 0;
}
BENCHMARK(BM_WorkbookExport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What a child process measured: its time and its peak resident size above
// what it had at the start.
struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = -1;
};

// Runs `work` (true on success) in a child process, so that its peak memory
// is its own and not that of the runs before it.
template <class Work>
ChildRun inChild(Work work) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildRun run;
        const bool peakKnown = resetPeak();
        const long before = statusKb("VmRSS");
        const auto start = Clock::now();
        run.ok = work();
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.peakKb = peakKnown ? statusKb("VmHWM") - before : -1;
        const bool written = write(fds[1], &run, sizeof run) == sizeof run;
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    ChildRun run;
    const bool read = pid > 0 && ::read(fds[0], &run, sizeof run) == sizeof run;
    close(fds[0]);
    if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
    return read ? run : ChildRun{};
}

// The numbers of the full history as the workbook holds them, worked out
// before the baseline's clock starts; NaN for an empty cell.
struct RoundedCells {
    std::vector<double> pressures;
    std::vector<double> temperatures;
};

const RoundedCells& roundedCells(const HistorySnapshot& snapshot) {
    static const RoundedCells cells = [&] {
        RoundedCells c;
        std::vector<WorkbookCell> row;
        forEachSelected(snapshot, everything(), [&](const COleDateTime& t, float p, float temp) {
            SampleCells(t, p, temp, row);
            const double none = std::numeric_limits<double>::quiet_NaN();
            c.pressures.push_back(row[1].kind == WorkbookCell::Kind::Number ? row[1].number : none);
            c.temperatures.push_back(row[2].kind == WorkbookCell::Kind::Number ? row[2].number
                                                                               : none);
        });
        return c;
    }();
    return cells;
}

// The baseline of every device's workbook: for each device the same sheets
// (names row, a new sheet whenever one is full) and the same cells, straight
// through libxlsxwriter in constant-memory mode.
bool libxlsxwriterAllDevices(const HistorySnapshot& snapshot, const RoundedCells& cells,
                             int devices, const std::filesystem::path& to) {
    const std::string folder = to.parent_path().string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(folder.c_str());
    lxw_workbook* book = workbook_new_opt(to.c_str(), &options);
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "dd.mm.yyyy hh:mm:ss");
    bool ok = true;
    for (int d = 0; d < devices; ++d) {
        const std::string base = DeviceLabel(static_cast<uint8_t>(d + 1), 1000 + d);
        lxw_worksheet* sheet = nullptr;
        int sheets = 0;
        lxw_row_t row = LXW_ROW_MAX;
        size_t k = 0;
        forEachSelected(snapshot, everything(), [&](const COleDateTime& t, float, float) {
            if (row >= LXW_ROW_MAX) {
                const std::string name =
                    ++sheets == 1 ? base : base + " (" + std::to_string(sheets) + ")";
                sheet = workbook_add_worksheet(book, name.c_str());
                worksheet_write_string(sheet, 0, 0, "Время", nullptr);
                worksheet_write_string(sheet, 0, 1, "Давление", nullptr);
                worksheet_write_string(sheet, 0, 2, "Температура", nullptr);
                row = 1;
            }
            lxw_datetime dt{t.GetYear(), t.GetMonth(),  t.GetDay(),
                            t.GetHour(), t.GetMinute(), static_cast<double>(t.GetSecond())};
            ok = ok && worksheet_write_datetime(sheet, row, 0, &dt, date) == LXW_NO_ERROR;
            if (!std::isnan(cells.pressures[k])) {
                ok = ok && worksheet_write_number(sheet, row, 1, cells.pressures[k], nullptr) ==
                               LXW_NO_ERROR;
            }
            if (!std::isnan(cells.temperatures[k])) {
                ok = ok && worksheet_write_number(sheet, row, 2, cells.temperatures[k], nullptr) ==
                               LXW_NO_ERROR;
            }
            ++row;
            ++k;
        });
    }
    return workbook_close(book) == LXW_NO_ERROR && ok;
}

// Every device's workbook, each device's full recording loaded in turn from
// the one kept here (as the journals would give it), against the baseline.
void BM_AllDevicesWorkbook(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const HistorySnapshot snapshot(fullHistory());
    const RoundedCells& cells = roundedCells(snapshot);
    const auto out = scratch("vorn-bench-all.xlsx");
    const auto raw = scratch("vorn-bench-all-raw.xlsx");
    std::vector<DeviceToExport> list;
    for (int d = 0; d < devices; ++d) {
        DeviceToExport device;
        device.address = static_cast<uint8_t>(d + 1);
        device.serialNumber = static_cast<uint16_t>(1000 + d);
        device.load = [&snapshot](MeasurementHistory& into) {
            const HistoryView& h = snapshot.history();
            for (size_t p = 0; p < snapshot.size(); ++p) {
                const size_t i = snapshot.index(p);
                into.recordUtc(h.utcSeconds(i), h.pressure(i), h.temperature(i));
                into.advanceCounter();
            }
            return true;
        };
        list.push_back(std::move(device));
    }
    ChildRun ours, baseline;
    for (auto _ : state) {
        ours = inChild([&] {
            return WriteAllDevicesWorkbook(out.string(), kWorkbookDriverName, list,
                                           SampleWindow{{}, COleDateTime(2013, 1, 1, 0, 0, 0), 1},
                                           ExportFileTexts());
        });
        baseline = inChild([&] { return libxlsxwriterAllDevices(snapshot, cells, devices, raw); });
        if (!ours.ok || !baseline.ok) {
            state.SkipWithError("a workbook could not be written");
            break;
        }
    }
    std::error_code ec;
    state.counters["devices"] = devices;
    state.counters["rows"] = static_cast<double>(HISTORY_CAPACITY) * devices;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(out, ec)) / 1e6;
    state.counters["export_s"] = ours.seconds;
    state.counters["libxlsxwriter_s"] = baseline.seconds;
    state.counters["ratio_to_libxlsxwriter"] =
        baseline.seconds > 0 ? ours.seconds / baseline.seconds : 0;
    state.counters["peak_MB"] = static_cast<double>(ours.peakKb) / 1024.0;
    state.counters["libxlsxwriter_peak_MB"] = static_cast<double>(baseline.peakKb) / 1024.0;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(raw, ec);
}
BENCHMARK(BM_AllDevicesWorkbook)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
