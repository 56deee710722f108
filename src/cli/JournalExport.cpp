/*
 * Writes the recorded journals of a folder into one text file or workbook. The journals are
 * listed, sorted by address, filtered by --device and wrapped as DeviceToExport values whose
 * loaders read the files on demand. The time window is tried against them before the output is
 * created, and the file name then picks the writer. Missing journals end with kExitUsage, an empty
 * window or a failed write with kExitNoAnswer.
 */
#include "cli/JournalExport.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "cli/CliCommands.h"
#include "recording/DeviceJournals.h"
#include "sheets/SpreadsheetOutput.h"
#include "sheets/TextTable.h"
#include "sheets/WorkbookDriver.h"
#include "texts/ExportFileTexts.h"
#include "texts/RecordingTexts.h"

namespace {

// The last argument is the seconds, so both ends of the window fall on a whole minute.
COleDateTime localTime(const CliTime& t) {
    return COleDateTime(t.year, t.month, t.day, t.hour, t.minute, 0);
}

std::string timeText(const CliTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute);
    return text;
}

DeviceToExport deviceOf(const JournalInfo& journal) {
    DeviceToExport device;
    device.address = journal.lastAddress;
    // A journal is keyed by the serial number once the device has told it.
    if (journal.key.rfind("sn", 0) == 0) {
        // Set only under this condition, so a journal keyed otherwise does not pass its number off
        // as a serial number.
        device.serialNumber = journal.device;
    }
    // The path is copied into the lambda because the loader may run after `journal` is gone. Only
    // a file of another format counts as not loaded; other header states are accepted.
    device.load = [path = journal.path](MeasurementHistory& into) {
        return readJournalFile(path, into).header != RecoveryReport::HeaderState::OtherFormat;
    };
    return device;
}

}  // namespace

int exportJournals(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const std::string folder =
        options.journalFolder.empty() ? windowJournalFolder() : options.journalFolder;
    std::vector<JournalInfo> journals = listJournals(folder);
    if (journals.empty()) {
        err << "vornctl: export: no journal in " << folder << std::endl;
        return kExitUsage;
    }
    // The sheets in the order of the line's addresses.
    std::stable_sort(
        journals.begin(), journals.end(),
        [](const JournalInfo& a, const JournalInfo& b) { return a.lastAddress < b.lastAddress; });
    std::vector<DeviceToExport> devices;
    for (const JournalInfo& journal : journals) {
        // Compares the last address seen, so --device can select several journals if they ended at
        // the same address.
        if (!options.device || journal.lastAddress == *options.device) {
            devices.push_back(deviceOf(journal));
        }
    }
    // The folder did hold journals, so getting here means --device filtered them all out and has a
    // value to print.
    if (devices.empty()) {
        err << "vornctl: export: no journal in " << folder << " of a device last at address "
            << static_cast<int>(*options.device) << std::endl;
        return kExitUsage;
    }
    SampleWindow window;
    window.start = localTime(options.from);
    window.end = localTime(options.to);
    window.step = options.step;

    // Found before the file is made, so an empty range leaves nothing behind
    // (not even a file of that name emptied).
    if (!anyDeviceSelects(devices, window)) {
        err << "vornctl: export: no sample from " << timeText(options.from) << " to "
            << timeText(options.to) << ", nothing written" << std::endl;
        return kExitNoAnswer;
    }

    const std::string& path = options.outputFile;
    // The test is case-sensitive, and a name without this ending goes to the workbook writer.
    if (path.ends_with(".txt")) {
        const TextTableResult result =
            WriteAllDevicesText(QString::fromStdString(path), devices, window, ExportFileTexts());
        if (result.status != TextTableResult::Status::Written) {
            err << "vornctl: export: cannot write " << path << ": "
                << TextTableFailureText(result).toStdString() << std::endl;
            return kExitNoAnswer;
        }
    } else {
        try {
            // The writer can fail in two ways, by returning false or by throwing; both end in one
            // line on `err` and the same status.
            if (!WriteAllDevicesWorkbook(path, kWorkbookDriverName, devices, window,
                                         ExportFileTexts())) {
                err << "vornctl: export: cannot write " << path << std::endl;
                return kExitNoAnswer;
            }
        } catch (const DriverError& e) {
            err << "vornctl: export: " << DriverErrorText(e) << std::endl;
            return kExitNoAnswer;
        } catch (const std::exception& e) {
            err << "vornctl: export: " << e.what() << std::endl;
            return kExitNoAnswer;
        }
    }
    // Counts the devices selected, including those without a sample in the window: one with
    // samples is enough to get this far.
    out << path << ": " << devices.size() << (devices.size() == 1 ? " device" : " devices") << '\n';
    return kExitDone;
}
