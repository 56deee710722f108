/*
 * Builds one device's report from its journal and writes it to the chosen output file. The device
 * is found by the address it last had, and its samples in the optional time window are gathered
 * first. Only then, if a port was given, is the device itself asked for its identity, limits and
 * line details, which go into the gathered content. Writing comes last, so a missing journal, an
 * unreadable trail or an empty window returns its own exit status with the output file untouched.
 */
#include "cli/ReportCommand.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "cli/CliCommands.h"
#include "link/DeviceIdentity.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "recording/DeviceJournals.h"
#include "recording/LocalTime.h"
#include "report/ReportContent.h"
#include "report/ReportDocument.h"
#include "report/ReportFiles.h"
#include "texts/RecordingTexts.h"

namespace {

// Qt's notes on a headless start (no runtime folder, no display) are none of
// the user's business; its errors are.
void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "vornctl: %s\n", message.toLocal8Bit().constData());
    }
}

// Command-line times are local and go down to the minute; the seconds are taken as 0.
int64_t utcOf(const CliTime& t) {
    return utcFromLocal(COleDateTime(t.year, t.month, t.day, t.hour, t.minute, 0));
}

// What the device tells of itself; a field it did not answer stays unknown.
void readLive(const CliOptions& options, ReportContent& content) {
    const LineSettings settings{options.baud, options.dataBits, options.parity, options.stopBits,
                                options.echo};
    // The caller must have checked that a port was given, since front() of an empty list is
    // undefined.
    SerialPortPtr port = OpenSerialPort(options.ports.front(), settings);
    DeviceContext context;
    context.port = port;
    context.address = options.address;
    const DeviceIdentity identity = ReadIdentity(context);
    ReportDevice& device = content.device;
    if (const auto model = identity.knownModel()) {
        device.model = *model;
    }
    if (const auto serial = identity.knownSerial()) {
        device.serial = *serial;
    }
    // A limit of 0xFFFF is treated like one that was not answered: the report keeps what it
    // already held for that field.
    if (identity.lowerLimit && *identity.lowerLimit != 0xFFFF) {
        device.lower = *identity.lowerLimit;
    }
    if (identity.upperLimit && *identity.upperLimit != 0xFFFF) {
        device.upper = *identity.upperLimit;
    }
    const ProbeResult probe = ProbeDevice(*port, options.address);
    if (probe.outcome == ProbeResult::Outcome::Identified) {
        device.identification = probe.text;
    }
    // The address, baud rate and line settings come from the options, so they are filled in even
    // when the device answered nothing.
    device.address = options.address;
    device.baud = options.baud;
    content.line.port = options.ports.front();
    content.line.settings = reportLineSettings(settings);
}

// The journal of the device last at `address`: the newest when there are
// several (its recording under the address and then under its serial).
std::optional<JournalInfo> journalAt(const std::string& folder, uint8_t address) {
    std::optional<JournalInfo> found;
    for (const JournalInfo& journal : listJournals(folder)) {
        // With lastUtc 100 and 250 at the same address, 250 wins in either order; on a tie the one
        // listed first stays.
        if (journal.lastAddress == address && (!found || journal.lastUtc > found->lastUtc)) {
            found = journal;
        }
    }
    return found;
}

}  // namespace

int writeDeviceReport(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const std::string folder =
        options.journalFolder.empty() ? windowJournalFolder() : options.journalFolder;
    const std::optional<JournalInfo> journal = journalAt(folder, options.address);
    if (!journal) {
        err << "vornctl: report: no journal in " << folder << " of a device last at address "
            << static_cast<int>(options.address) << std::endl;
        return kExitUsage;
    }
    ReportSource source;
    source.folder = folder;
    source.key = journal->key;
    // A bound that was not given keeps the default of ReportSource.
    if (options.fromGiven) {
        source.fromUtc = utcOf(options.from);
    }
    // An end of 14:30 becomes 14:30:59, because utcOf() gives second 0.
    if (options.toGiven) {
        // The minute given is included whole.
        source.toUtc = utcOf(options.to) + 59;
    }
    GatheredReport gathered = gatherReport(source);
    if (gathered.status == ReportGathering::NoTrail) {
        err << "vornctl: report: cannot read " << gathered.failure.what << ": "
            << std::strerror(gathered.failure.error) << std::endl;
        return kExitNoAnswer;
    }
    if (gathered.status == ReportGathering::NoSamples) {
        err << "vornctl: report: no sample of the device at address "
            << static_cast<int>(options.address) << " in the window, nothing written" << std::endl;
        return kExitNoAnswer;
    }
    ReportContent& content = gathered.content;
    if (!options.ports.empty()) {
        readLive(options, content);
    }
    stampReportIssue(content, "vornctl");

    // QPdfWriter needs a GUI application; no display is needed for it.
    std::unique_ptr<QGuiApplication> app;
    // The application is made only for a PDF and only when the process has none yet. It is held by
    // `app` until this function returns, so it outlives the writing below.
    if (reportFormatOf(options.outputFile) == ReportFormat::Pdf &&
        QGuiApplication::instance() == nullptr) {
        // Installed before the application is made, so that the messages of its start already pass
        // through the filter.
        qInstallMessageHandler(qtMessages);
        // Qt reads this variable while the application is constructed, so it must be set before
        // that; a platform chosen by the user is left alone.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // Static, because QGuiApplication keeps a reference to argc and the argv pointers for as
        // long as it lives.
        static int argc = 1;
        static char name[] = "vornctl";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    const ReportWriteResult written = writeReportFile(content, options.outputFile);
    if (!written.written) {
        err << "vornctl: report: cannot write " << options.outputFile << ": " << written.error
            << std::endl;
        return kExitNoAnswer;
    }
    out << options.outputFile << ": " << (content.anyEvents() ? "" : "no events, ")
        << content.samples << " samples" << '\n';
    return kExitDone;
}
