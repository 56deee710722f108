#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/DeviceEvents.h"
#include "recording/SystemFailure.h"

// What a device's commissioning report holds, gathered from its journal and
// its audit trail: no painting, no files written, so every program and the
// tests see the same content.

// The device as far as it is known: what was read from it live, else what
// its journal and trail tell.
struct ReportDevice {
    std::optional<uint16_t> model;
    std::optional<uint16_t> serial;
    uint8_t address = 0;
    std::optional<uint32_t> baud;
    std::optional<uint16_t> lower;  // kPa
    std::optional<uint16_t> upper;
    std::string identification;  // "12 (Vorn-1008)"; empty when not read
};

// The line the device hangs on; empty when not known.
struct ReportLine {
    std::string port;      // a device path, a COM name or a network address
    std::string settings;  // "9600 бит/с, 8N1"
};

// Point checks of one kind in sequence, and whether all of them passed.
struct PointRun {
    PointCheckResult::Run run = PointCheckResult::Run::AsFound;
    std::vector<DeviceEvent> points;
    bool passed() const;
};

// A point's error against its reference, in kPa and in % of the span.
double pointErrorKpa(const PointCheckResult& point);
double pointErrorPercent(const PointCheckResult& point);
// The tolerance in kPa: tolerancePercent of the span.
double pointToleranceKpa(const PointCheckResult& point);

// The polls of the window as the journal kept them.
struct LinkCounts {
    uint64_t answers = 0;
    uint64_t misses = 0;   // no answer, asked less often after it
    uint64_t damaged = 0;  // bad CRC
    uint64_t other = 0;    // an exception, a foreign reply, the port gone
    uint64_t secondsWithValue = 0;
    uint64_t seconds = 0;  // from the first sample of the window to its last
    double valueShare() const {
        return seconds == 0 ? 0.0 : 100.0 * static_cast<double>(secondsWithValue) / seconds;
    }
};

// One column of the chart: the lowest and highest value of its samples;
// without a value in it the trace breaks there.
struct ChartColumn {
    int64_t utc = 0;  // the column's first second
    bool hasValue = false;
    float pressureLow = 0, pressureHigh = 0;
    float temperatureLow = 0, temperatureHigh = 0;
};

struct ReportContent {
    ReportDevice device;
    ReportLine line;
    int64_t fromUtc = 0;  // the window, seconds, both ends included
    int64_t toUtc = 0;
    std::vector<PointRun> runs;
    std::vector<DeviceEvent> changes;  // calibrations, new addresses and rates
    LinkCounts link;
    std::vector<ChartColumn> chart;
    uint64_t samples = 0;  // in the window
    std::string version;   // of the program that issues the report
    std::string program;
    std::string user;
    std::string computer;
    int64_t issuedUtc = 0;

    bool anyEvents() const { return !runs.empty() || !changes.empty(); }
};

// Where a report comes from. Without from/to the window is the journal's
// whole recording.
struct ReportSource {
    std::string folder;
    std::string key;  // of the journal and the trail
    std::optional<int64_t> fromUtc;
    std::optional<int64_t> toUtc;
    size_t chartColumns = 720;
};

enum class ReportGathering {
    Gathered,
    NoSamples,  // the journal holds no sample in the window
    NoTrail,    // the trail could not be read: failure says why
};

struct GatheredReport {
    ReportGathering status = ReportGathering::Gathered;
    ReportContent content;
    SystemFailure failure;
};

// Reads the journal and the trail of source.key. The device and the line
// are filled as far as those tell: the serial number, the last address, the
// last rate set and the limits of the last point check; the caller adds
// what it read live. The issuer's fields are the caller's too.
GatheredReport gatherReport(const ReportSource& source);

// The issuer's fields: this program's version, the user, the computer, now.
void stampReportIssue(ReportContent& content, const std::string& program);

// The point checks of `events` as runs, and the other events in order.
void sortReportEvents(const std::vector<DeviceEvent>& events, std::vector<PointRun>& runs,
                      std::vector<DeviceEvent>& changes);
