// Samples written to a workbook as the export writes them.
//
// Input: byte 0 picks the rows a sheet holds (2..9), byte 1 bit 0 cancels the
// writing; then records of 10 bytes: seconds since the previous sample
// (2 bytes), the pressure and the temperature (4-byte floats). Every
// descriptor the writing opens must be closed when it ends, a cancelled
// workbook must be gone, and each number cell must print as its sample does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sheets/SampleText.h"
#include "sheets/SpreadsheetOutput.h"
#include "support/ProcessEntries.h"
#include "texts/ExportFileTexts.h"

namespace {

std::string scratchFolder;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class T>
T take(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void checkNumber(const WorkbookCell& cell, float sample) {
    if (cell.kind != WorkbookCell::Kind::Number) {
        return;
    }
    char a[kNumberTextMax];
    char b[kNumberTextMax];
    const size_t na = formatNumberG(cell.number, a);
    const size_t nb = formatNumberG(sample, b);
    check(na == nb && std::memcmp(a, b, na) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/vorn-fuzz-XXXXXX";
    scratchFolder = ::mkdtemp(pattern);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Counted per input: libFuzzer itself holds copies of stdout and stderr
    // while it reruns an input to look for a leak.
    const size_t descriptors = OpenDescriptors();
    WorkbookOptions options;
    options.rowsPerSheet = 2 + data[0] % 8;
    const bool cancel = (data[1] & 1) != 0;

    MeasurementHistory history;
    uint32_t utc = 1'330'000'000;
    std::vector<WorkbookCell> cells;
    for (size_t at = 2; at + 10 <= size; at += 10) {
        utc += take<uint16_t>(data + at);
        const float pressure = take<float>(data + at + 2);
        const float temperature = take<float>(data + at + 6);
        history.recordUtc(utc, pressure, temperature);
        history.advanceCounter();
        SampleCells(COleDateTime(2012, 3, 5, 0, 0, 0), pressure, temperature, cells);
        check(cells.size() == 3 && cells[0].kind == WorkbookCell::Kind::DateTime);
        checkNumber(cells[1], pressure);
        checkNumber(cells[2], temperature);
    }

    const std::string path = scratchFolder + "/book.xlsx";
    const HistorySnapshot snapshot(history);
    ExportSelection all;
    all.end = COleDateTime(2100, 1, 1, 0, 0, 0);
    WriteControl control;
    if (cancel) {
        control.cancel();
    }
    bool cancelled = false;
    try {
        check(WriteSpreadsheet(path, FindExcelDriver(), snapshot, all, ExportFileTexts(), options,
                               &control));
    } catch (const WriteCancelled&) {
        cancelled = true;
    }
    check(cancelled == cancel);
    check(std::filesystem::exists(path) != cancel);
    check(OpenDescriptors() == descriptors);
    std::remove(path.c_str());
    return 0;
}
