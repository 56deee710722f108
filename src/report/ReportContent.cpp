/*
 * Turns one device's trail and journal into the numbers a report shows. gatherReport reads the
 * trail first, then the journal samples inside the window, and stops early with a status when the
 * trail cannot be read or no sample is left. From the samples it takes the window's ends, the link
 * counts and the chart; from the events it takes runs of point checks, the changes and what is
 * known of the device. stampReportIssue fills the issuer's fields in a separate step, which
 * gathering leaves untouched.
 */
#include "report/ReportContent.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>

#include "recording/DeviceJournals.h"
#include "recording/EventAuthor.h"
#include "recording/JournalIo.h"
#include "recording/JournalRecord.h"
#include "recording/JournalRecovery.h"
#include "recording/LocalTime.h"
#include "recording/MeasurementHistory.h"

namespace {

// Signed, and widened to double before the subtraction so that no float rounding enters the
// percentages. Negative when the upper limit is below the lower one.
double spanOf(const PointCheckResult& point) {
    return double{point.upper} - double{point.lower};
}

// What the chart and the counts need of one poll; 16 bytes, so thirty days
// of them stay near 40 MB.
struct WindowSample {
    // Kept in recording order, so these seconds can step back or repeat.
    int64_t utc;
    float pressure;
    float temperature;
    SampleOutcome outcome;
};

// Takes a key of "sn" followed by decimal digits only: "sn1234" gives 1234. "sn", "sn12a", "sn-5"
// and "sn70000" give nothing, because the number must reach the end of the key and fit in 16 bits.
std::optional<uint16_t> serialOfKey(const std::string& key) {
    if (key.rfind("sn", 0) != 0) {
        return std::nullopt;
    }
    unsigned value = 0;
    const char* first = key.data() + 2;
    const char* last = key.data() + key.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// Point checks go into runs; events of other kinds are listed as changes.
bool isChange(DeviceEventKind kind) {
    return kind != DeviceEventKind::PointCheck;
}

// Has no default, so a compiler that warns about unhandled enumerators will point here when an
// outcome is added.
void countOutcome(LinkCounts& link, SampleOutcome outcome) {
    switch (outcome) {
        case SampleOutcome::Answered:
            ++link.answers;
            break;
        case SampleOutcome::NoAnswer:
        case SampleOutcome::BackedOff:
            ++link.misses;
            break;
        case SampleOutcome::DamagedReply:
            ++link.damaged;
            break;
        case SampleOutcome::Exception:
        case SampleOutcome::ForeignReply:
        case SampleOutcome::PortLost:
            ++link.other;
            break;
        case SampleOutcome::NotKept:
            // Older records and the journal's gap marks tell no poll.
            break;
    }
}

// Splits the window, both ends included, into equal columns and keeps the extremes of each. With
// from 0, to 7199 and 720 columns, each one spans 10 seconds, and a sample at second 25 goes to 25
// * 720 / 7200 = 2, the column starting at 20. No sample may be earlier than `from`: the negative
// index would turn into a huge one and end up in the last column.
std::vector<ChartColumn> chartOf(const std::vector<WindowSample>& samples, int64_t from, int64_t to,
                                 size_t columns) {
    std::vector<ChartColumn> chart;
    if (columns == 0 || to < from) {
        return chart;
    }
    const int64_t seconds = to - from + 1;
    // No column is narrower than a second: a 5-second window asked for 720 columns gets 5. This
    // also keeps the starts below distinct.
    columns = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(columns), seconds));
    chart.resize(columns);
    for (size_t c = 0; c < columns; ++c) {
        chart[c].utc = from + seconds * static_cast<int64_t>(c) / static_cast<int64_t>(columns);
    }
    for (const WindowSample& s : samples) {
        // A sample lacking either value is left out whole, so one hasValue flag can serve both
        // traces.
        if (isNoValue(s.pressure) || isNoValue(s.temperature)) {
            continue;
        }
        const auto c =
            static_cast<size_t>((s.utc - from) * static_cast<int64_t>(columns) / seconds);
        ChartColumn& column = chart[std::min(c, columns - 1)];
        // The first sample sets both extremes; comparing it with the zeros a column starts with
        // would pull the low down to 0.
        if (!column.hasValue) {
            column.hasValue = true;
            column.pressureLow = column.pressureHigh = s.pressure;
            column.temperatureLow = column.temperatureHigh = s.temperature;
        } else {
            column.pressureLow = std::min(column.pressureLow, s.pressure);
            column.pressureHigh = std::max(column.pressureHigh, s.pressure);
            column.temperatureLow = std::min(column.temperatureLow, s.temperature);
            column.temperatureHigh = std::max(column.temperatureHigh, s.temperature);
        }
    }
    return chart;
}

}  // namespace

// An empty run does not pass, though all_of alone would say it does. A point without a result
// counts as not passed.
bool PointRun::passed() const {
    return !points.empty() && std::all_of(points.begin(), points.end(), [](const DeviceEvent& e) {
        return e.point && e.point->passed;
    });
}

double pointErrorKpa(const PointCheckResult& point) {
    return double{point.reading} - double{point.reference};
}

// With limits 0 and 1000, a reading of 502 against 500 is 2 kPa, or 0.2 %. A zero span gives 0
// instead of a division by zero.
double pointErrorPercent(const PointCheckResult& point) {
    const double span = spanOf(point);
    return span == 0.0 ? 0.0 : 100.0 * pointErrorKpa(point) / span;
}

// Never negative for a positive percentage, even with the limits reversed: 0.25 % of a span of
// 1000 is 2.5 kPa.
double pointToleranceKpa(const PointCheckResult& point) {
    return std::fabs(spanOf(point)) * double{point.tolerancePercent} / 100.0;
}

// Appends to both lists without clearing them. Two points of one kind, a rate change and another
// point of that kind give two runs and one change. A point check without its result is in neither
// list, yet still ends the run.
void sortReportEvents(const std::vector<DeviceEvent>& events, std::vector<PointRun>& runs,
                      std::vector<DeviceEvent>& changes) {
    // Starts false even if `runs` already holds some, so a run from an earlier call is never
    // extended. Once true, runs.back() exists.
    bool inRun = false;
    for (const DeviceEvent& event : events) {
        if (event.kind == DeviceEventKind::PointCheck && event.point) {
            // Any other event between two points, or a point of the other
            // kind, begins a new run.
            if (!inRun || runs.back().run != event.point->run) {
                runs.push_back({event.point->run, {}});
            }
            runs.back().points.push_back(event);
            inRun = true;
        } else {
            if (isChange(event.kind)) {
                changes.push_back(event);
            }
            inRun = false;
        }
    }
}

GatheredReport gatherReport(const ReportSource& source) {
    GatheredReport result;
    ReportContent& content = result.content;

    const Failable<EventTrail> trail = readDeviceEvents(source.folder, source.key);
    if (!trail) {
        result.status = ReportGathering::NoTrail;
        result.failure = trail.failure();
        return result;
    }

    // An open end becomes the extreme of the type, so one comparison serves windows with and
    // without limits.
    const int64_t from = source.fromUtc.value_or(INT64_MIN);
    const int64_t to = source.toUtc.value_or(INT64_MAX);
    std::vector<WindowSample> samples;
    uint8_t lastAddress = 0;
    const std::string path = journalPath(source.folder, source.key);
    const Failable<std::unique_ptr<JournalSource>> journal = openJournalForReading(path);
    // Without a journal to read, `samples` stays empty and the result is NoSamples; `failure` is
    // filled only for the trail.
    if (journal) {
        // Room for every record the file can hold at once: thirty days grown
        // a sample at a time would be copied over and over.
        std::error_code unknown;
        const uintmax_t bytes = std::filesystem::file_size(path, unknown);
        if (!unknown) {
            // Only a reservation: if the size is unknown, the vector grows as samples come. The
            // cap is the same capacity that recovery gets.
            samples.reserve(static_cast<size_t>(
                std::min<uintmax_t>(bytes / kJournalRecordSize, HISTORY_CAPACITY)));
        }
        recoverJournal(**journal, HISTORY_CAPACITY, [&](const JournalSample& s) {
            if (s.utcSeconds < from || s.utcSeconds > to) {
                return;
            }
            samples.push_back({s.utcSeconds, s.pressure, s.temperature, s.outcome});
            // Ends as the address of the last sample recorded in the window, which after a clock
            // change need not be the one with the latest time.
            lastAddress = s.address;
        });
    }
    if (samples.empty()) {
        result.status = ReportGathering::NoSamples;
        return result;
    }
    // A clock set back leaves the journal in recording order, not in time
    // order: the window's ends are its extremes.
    const auto [earliest, latest] = std::minmax_element(
        samples.begin(), samples.end(),
        [](const WindowSample& a, const WindowSample& b) { return a.utc < b.utc; });
    const int64_t firstSample = earliest->utc;
    const int64_t lastSample = latest->utc;

    std::vector<DeviceEvent> events;
    for (const DeviceEvent& event : trail->events) {
        // Rounds down, also before 1970, where division alone rounds towards zero: -1500 ms gives
        // -1 - 1 = -2. An event just before the window thus stays out.
        const int64_t second =
            event.utcMilliseconds / 1000 - (event.utcMilliseconds % 1000 < 0 ? 1 : 0);
        if (second >= from && second <= to) {
            events.push_back(event);
        }
    }
    content.fromUtc = source.fromUtc.value_or(firstSample);
    content.toUtc = source.toUtc.value_or(lastSample);
    if (!events.empty()) {
        // Without a window the report covers the whole trail too.
        const int64_t firstEvent = events.front().utcMilliseconds / 1000;
        const int64_t lastEvent = events.back().utcMilliseconds / 1000;
        // Only an end the caller left open is widened; a given one stays exactly as asked.
        if (!source.fromUtc) {
            content.fromUtc = std::min(content.fromUtc, firstEvent);
        }
        if (!source.toUtc) {
            content.toUtc = std::max(content.toUtc, lastEvent);
        }
    }
    sortReportEvents(events, content.runs, content.changes);

    ReportDevice& device = content.device;
    device.serial = serialOfKey(source.key);
    device.address = lastAddress;
    // Goes through the whole trail, not just the window, so a rate set before the window still
    // counts. Later events overwrite the rate and the limits, so the last one holds, while the
    // serial number is taken from the first event that has one, and only when the key gave none.
    for (const DeviceEvent& event : trail->events) {
        if (!device.serial && event.serial) {
            device.serial = event.serial;
        }
        if (event.kind == DeviceEventKind::BaudChange && event.succeeded && event.to) {
            device.baud = *event.to;
        }
        if (event.point) {
            device.lower = static_cast<uint16_t>(std::lround(event.point->lower));
            device.upper = static_cast<uint16_t>(std::lround(event.point->upper));
        }
    }

    content.samples = samples.size();
    LinkCounts& link = content.link;
    // Several values in one second count once: samples at 10, 10 and 11 make 2 seconds. Only a
    // repeat of the last counted second is noticed, so seconds passed again after the clock was
    // set back count twice.
    int64_t counted = INT64_MIN;  // the last second counted with a value
    for (const WindowSample& s : samples) {
        countOutcome(link, s.outcome);
        if (!isNoValue(s.pressure) && s.utc != counted) {
            ++link.secondsWithValue;
            counted = s.utc;
        }
    }
    // Both ends count: samples from 100 to 109 span 10 seconds. The cap on the next line keeps
    // valueShare within 100 % when seconds were counted twice.
    link.seconds = static_cast<uint64_t>(lastSample - firstSample + 1);
    link.secondsWithValue = std::min(link.secondsWithValue, link.seconds);
    // Drawn over the content's window, which events or the caller may have made wider than the
    // samples; columns out there stay without a value.
    content.chart = chartOf(samples, content.fromUtc, content.toUtc, source.chartColumns);
    return result;
}

// Reads the user, the computer and the clock at the moment of the call, so it belongs to the
// issuing of the report, not to its gathering.
void stampReportIssue(ReportContent& content, const std::string& program) {
    const EventAuthor author = currentEventAuthor();
    content.program = program;
    content.version = VORN_VERSION;
    content.user = author.user;
    content.computer = author.computer;
    content.issuedUtc = utcNow();
}
