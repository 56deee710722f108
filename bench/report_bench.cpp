// The commissioning report of a device with thirty full days of one-second
// samples (2,592,000) and a thousand events in its trail, as a PDF and as a
// workbook (target under 2 s each): the time and the file's size, against
// reading the same journal alone (readJournalFile, as vornctl export reads
// it), the least any report of that window costs; gather_s is the part of
// the report spent reading the journal and the trail.
//   build/bench/report_bench
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "FullJournal.h"
#include "recording/DeviceEvents.h"
#include "recording/LocalTime.h"
#include "report/ReportContent.h"
#include "report/ReportFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kSerial = 4242;
constexpr uint8_t kAddress = 12;
constexpr int kEvents = 1000;

std::string folder;

// Point checks as found and as left around a zero calibration, then an
// address change, over and over across the thirty days; written straight
// to the file (the bench measures what reads it).
void writeTrail(int64_t firstUtc) {
    std::ofstream out(eventTrailPath(folder, journalKey(kSerial, kAddress)),
                      std::ios::binary | std::ios::trunc);
    const int64_t step = int64_t{HISTORY_CAPACITY} / kEvents;
    for (int k = 0; k < kEvents; ++k) {
        DeviceEvent e;
        e.sequence = static_cast<uint64_t>(k + 1);
        e.utcMilliseconds = (firstUtc + step * k) * 1000;
        e.succeeded = true;
        e.outcome = EventOutcome::Ok;
        e.user = "petrov";
        e.computer = "stand-3";
        e.program = "vornctl";
        e.address = kAddress;
        e.serial = kSerial;
        const int phase = k % 12;
        if (phase < 5 || (phase > 5 && phase < 11)) {
            e.kind = DeviceEventKind::PointCheck;
            PointCheckResult p;
            p.run = phase < 5 ? PointCheckResult::Run::AsFound : PointCheckResult::Run::AsLeft;
            p.reference = static_cast<float>((phase % 6) * 25);
            p.reading = p.reference + 0.1f;
            p.spread = 0.02f;
            p.count = 5;
            p.upper = 100;
            p.passed = true;
            e.point = p;
        } else if (phase == 5) {
            e.kind = DeviceEventKind::ZeroCalibration;
            e.before = ReadingMean{0.4f, 21.0f, 5};
            e.after = ReadingMean{0.01f, 21.0f, 5};
        } else {
            e.kind = DeviceEventKind::AddressChange;
            e.from = kAddress;
            e.to = kAddress;
        }
        const std::vector<uint8_t> record = encodeEventRecord(e);
        out.write(reinterpret_cast<const char*>(record.data()),
                  static_cast<std::streamsize>(record.size()));
    }
}

ReportSource wholeRecording() {
    ReportSource source;
    source.folder = folder;
    source.key = journalKey(kSerial, kAddress);
    return source;
}

double journalReadSeconds() {
    const auto start = Clock::now();
    MeasurementHistory history;
    readJournalFile(journalPath(folder, journalKey(kSerial, kAddress)), history);
    benchmark::DoNotOptimize(history.size());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void reportBench(benchmark::State& state, const char* name) {
    const std::string path = folder + "/" + name;
    double reportSeconds = 0;
    double gatherSeconds = 0;
    double readSeconds = 0;
    size_t events = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        GatheredReport gathered = gatherReport(wholeRecording());
        if (gathered.status != ReportGathering::Gathered) {
            state.SkipWithError("the report found nothing to report");
            return;
        }
        gatherSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        stampReportIssue(gathered.content, "report_bench");
        const ReportWriteResult written = writeReportFile(gathered.content, path);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!written.written) {
            state.SkipWithError(written.error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        reportSeconds += seconds;
        readSeconds += journalReadSeconds();
        events = gathered.content.changes.size();
        for (const PointRun& run : gathered.content.runs) {
            events += run.points.size();
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["report_s"] = reportSeconds / n;
    state.counters["gather_s"] = gatherSeconds / n;
    state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e3;
    state.counters["events"] = static_cast<double>(events);
    state.counters["journal_read_s"] = readSeconds / n;
    state.counters["ratio_to_journal_read"] = readSeconds > 0 ? reportSeconds / readSeconds : 0;
}

void BM_ReportPdf(benchmark::State& state) {
    reportBench(state, "report.pdf");
}
BENCHMARK(BM_ReportPdf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_ReportWorkbook(benchmark::State& state) {
    reportBench(state, "report.xlsx");
}
BENCHMARK(BM_ReportWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QTemporaryDir scratch;
    folder = scratch.path().toStdString();
    const int64_t last = utcNow();
    WriteFullJournal(folder, kSerial, kAddress, last);
    writeTrail(last - HISTORY_CAPACITY + 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
