// The export of a full history (2,592,000 one-second samples, step 1) to the
// text file and to the workbook, each against writing the same bytes with a
// plain buffered write; the workbook export against the same rows written
// straight through libxlsxwriter in a loop of its own; and the peak memory of
// the workbook export.
//   build/bench/export_bench
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sheets/ExportSelection.h"
#include "sheets/SpreadsheetOutput.h"
#include "sheets/TextTable.h"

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
    compareWithPlainWrite(
        state, out, scratch("vorn-bench-plain.txt"), "the text export failed", [&] {
            return WriteTextTable(QString::fromStdString(out.string()), snapshot, everything())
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
            const bool ok = WriteSpreadsheet(out.string(), driver, snapshot, everything());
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

}  // namespace

BENCHMARK_MAIN();
