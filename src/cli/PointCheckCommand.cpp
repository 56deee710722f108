/*
 * Measures one pressure point on a device, compares it with a given reference and appends the
 * result to the device's trail. checkPoint reads the identity first, since the limits form the
 * span and the serial number the journal key, and turns down an unusable request before measuring.
 * While measurePoint runs, its callback drives the Countdown. A finished point is recorded whether
 * it passed, missed the tolerance or got no usable readings; an interrupted one is not.
 */
#include "cli/PointCheckCommand.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/CliCommands.h"
#include "link/DeviceIdentity.h"
#include "link/SerialPort.h"
#include "recording/DeviceEvents.h"
#include "recording/DeviceJournals.h"
#include "recording/PointCheck.h"
#include "texts/EventTexts.h"
#include "texts/RecordingTexts.h"

namespace {

std::string kPaText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Adding 0.0 turns a negative zero into a positive one, so an exact match prints as "+0.00" rather
// than "-0.00". The sign is always shown: 1.5 with two decimals gives "+1.50".
std::string signedText(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value + 0.0);
    return text;
}

// A limit as the device gives it: a whole number of kPa.
std::string limitText(float value) {
    // The cast drops a fraction instead of rounding it.
    return std::to_string(static_cast<long>(value));
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return ::_isatty(2);
#else
    return ::isatty(STDERR_FILENO);
#endif
}

// The countdown on a terminal: one line, overwritten each second.
class Countdown {
  public:
    // The terminal test is made once, on the process's own stderr, so `err` is expected to be that
    // stream.
    explicit Countdown(std::ostream& err) : err_(err), shown_(stderrIsTerminal()) {}
    void show(const PointMeasurement& point, int secondsLeft) {
        if (!shown_) {
            return;
        }
        const std::string text = "check: " + std::to_string(secondsLeft) + " s left, " +
                                 std::to_string(point.average().count()) + " poll(s), spread " +
                                 kPaText(point.average().pressureSpread()) + " kPa";
        // Spaces cover what a longer earlier text left behind: after 40 characters, a text of 38
        // gets two.
        err_ << '\r' << text << std::string(width_ > text.size() ? width_ - text.size() : 0, ' ')
             << std::flush;
        width_ = std::max(width_, text.size());
    }
    void clear() {
        if (shown_ && width_ > 0) {
            err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        }
    }

  private:
    std::ostream& err_;
    const bool shown_;
    // The longest text shown so far; it never shrinks, so clear() wipes the whole line, and 0
    // means there is nothing to wipe.
    size_t width_ = 0;
};

}  // namespace

int checkPoint(const CliOptions& options, std::ostream& out, std::ostream& err,
               const std::atomic<bool>& stop) {
    const std::string device = "vornctl: device " + std::to_string(options.address);
    SerialPortPtr port = OpenSerialPort(options.ports.front(),
                                        LineSettings{options.baud, options.dataBits, options.parity,
                                                     options.stopBits, options.echo});
    DeviceContext context;
    context.port = port;
    context.address = options.address;
    const DeviceIdentity identity = ReadIdentity(context);
    const std::optional<uint16_t> serial = identity.knownSerial();
    // The serial number is tested first, so the limits are looked at only when there is one.
    if (!serial || *identity.lowerLimit == kLimitFailure || *identity.upperLimit == kLimitFailure) {
        err << device << ": no valid reply for its serial number and limits" << std::endl;
        return kExitNoAnswer;
    }

    PointCheckRequest request;
    // The caller must have set --reference; it is dereferenced without a test.
    request.reference = *options.reference;
    request.lower = *identity.lowerLimit;
    request.upper = *identity.upperLimit;
    request.tolerancePercent = options.tolerancePercent;
    request.seconds = options.checkSeconds;
    request.run = options.asLeft ? PointCheckResult::Run::AsLeft : PointCheckResult::Run::AsFound;
    const std::string limits = limitText(request.lower) + ".." + limitText(request.upper) + " kPa";
    // Refused before any measuring, so an unusable request costs no waiting and leaves no event.
    if (const std::optional<PointRefusal> refusal = refusalOf(request)) {
        // The option parser has refused the rest already.
        if (*refusal == PointRefusal::NoSpan) {
            err << device << ": its limits " << limits << " are no span to check against"
                << std::endl;
        } else {
            err << device << ": --reference " << kPaText(request.reference)
                << " kPa is outside its limits " << limits << std::endl;
        }
        return kExitUsage;
    }

    Countdown countdown(err);
    const PolledPoint point = measurePoint(
        context, request,
        [&](const PointMeasurement& m, int secondsLeft) { countdown.show(m, secondsLeft); }, &stop);
    // Wiped before anything else is printed, or the next message would run into the countdown's
    // line.
    countdown.clear();
    if (point.interrupted) {
        err << device << ": interrupted, nothing recorded" << std::endl;
        return kExitNoAnswer;
    }

    const PointMeasurement& m = point.measurement;
    const PointCheckResult result = m.result();
    // Only a point with outcome Ok has an error and verdict to print; the other branch reports and
    // goes on to the recording below.
    if (m.outcome() == EventOutcome::Ok) {
        const PointError error = pointErrorOf(request, result.reading);
        out << "reference " << kPaText(result.reference) << " kPa, reading "
            << kPaText(result.reading) << " kPa (" << result.count << " poll(s), spread "
            << kPaText(result.spread) << " kPa)\n"
            << "error " << signedText(error.kPa, 2) << " kPa, "
            << signedText(error.percentOfSpan, 3) << " % of the span " << limits << ", tolerance "
            << result.tolerancePercent << " %\n"
            << PointRunText(result.run) << ": " << PointVerdictText(result.passed) << std::endl;
    } else {
        err << device << ": the point failed after " << result.count
            << " poll(s): " << EventOutcomeText(m.outcome()) << std::endl;
    }

    const std::string folder =
        options.journalFolder.empty() ? windowJournalFolder() : options.journalFolder;
    const Failable<uint64_t> appended =
        appendDeviceEvent(folder, journalKey(serial, options.address),
                          pointCheckEvent(m, "vornctl", options.address, serial));
    // An unrecorded point ends with kExitNoAnswer even if it passed and its verdict is already
    // printed.
    if (!appended) {
        err << "vornctl: the point is not recorded: " << appended.failure().what << ": "
            << std::strerror(appended.error()) << std::endl;
        return kExitNoAnswer;
    }
    // Both conditions must hold for kExitDone, so a point measured properly but out of tolerance
    // also gives kExitNoAnswer.
    return m.outcome() == EventOutcome::Ok && result.passed ? kExitDone : kExitNoAnswer;
}
