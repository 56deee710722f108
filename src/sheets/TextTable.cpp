/*
 * Writes the selected samples as lines of a CP1251 text table, for one device or for several in
 * turn. Both public functions hand writeTable() a body; it converts the header, opens the file,
 * runs the body and turns the outcome into a TextTableResult. The body sends its rows through
 * appendRows() into the one LineWriter, which remembers a failed write until writeTable() asks for
 * it at the end. A cancel travels as WriteCancelled from the control up to writeTable(), which
 * removes the file.
 */
#include "sheets/TextTable.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include "sheets/Cp1251.h"
#include "sheets/SampleText.h"

namespace {

constexpr size_t kBufferSize = 1 << 16;

// Lines go out through one buffer; the first failing write ends the output.
class LineWriter {
  public:
    explicit LineWriter(QFile& file) : file_(file) { buffer_.reserve(kBufferSize); }

    bool failed() const { return failed_; }
    // Reports no failure itself; callers ask failed(). Flushing from 65280 bytes on leaves room
    // for a piece of up to 256 bytes in the reserved buffer without a reallocation.
    void append(const char* data, size_t n) {
        buffer_.append(data, n);
        if (buffer_.size() >= kBufferSize - 256) {
            flush();
        }
    }
    void flush() {
        if (!failed_ && !buffer_.empty()) {
            const auto size = static_cast<qint64>(buffer_.size());
            // A short write counts as a failure just as -1 does.
            failed_ = file_.write(buffer_.data(), size) != size;
        }
        // Emptied after a failure too, so that later appends cannot pile up in memory.
        buffer_.clear();
    }

  private:
    QFile& file_;
    std::string buffer_;
    bool failed_ = false;
};

// The longest label: address 247 with serial number 65535.
constexpr size_t kDeviceColumn = 16;

// One line per selected sample of the snapshot, each after `prefix`.
void appendRows(LineWriter& out, TimeTextFormatter& times, const HistorySnapshot& snapshot,
                const ExportSelection& selection, WriteControl* control,
                const std::string& prefix) {
    // The plain numbers are the lengths of the separators copied below and of CR LF; a longer
    // separator needs a larger number here.
    char line[3 + kTimeTextMax + 4 + kNumberTextMax + 5 + kNumberTextMax + 2];
    forEachSelected(snapshot, selection, [&](const COleDateTime& t, float p, float temp) {
        if (control != nullptr) {
            control->row();
        }
        // After a failed write the remaining samples are still walked and counted, so a cancel is
        // still noticed, but they are no longer formatted.
        if (out.failed()) {
            return;
        }
        // Only digits and signs follow the header: ASCII, the same in 1251.
        char* q = line;
        std::memcpy(q, " | ", 3);
        q += 3;
        q += times.format(t, q);
        std::memcpy(q, "|   ", 4);
        q += 4;
        q += formatNumberG(p, q);
        std::memcpy(q, "  |  ", 5);
        q += 5;
        q += formatNumberG(temp, q);
        *q++ = '\r';
        *q++ = '\n';
        // The prefix goes out separately because the size of line has no room for it.
        if (!prefix.empty()) {
            out.append(prefix.data(), prefix.size());
        }
        out.append(line, static_cast<size_t>(q - line));
    });
}

// Creates the file, writes the header line and then what `body` appends.
// `body` may throw WriteCancelled.
template <class Body>
TextTableResult writeTable(const QString& path, const std::string& headerText, Body&& body) {
    TextTableResult result;
    // Converted before the file is opened, so a header that does not fit the code page leaves an
    // existing file at path untouched.
    const std::optional<std::string> header = toCp1251(headerText);
    if (!header) {
        result.status = TextTableResult::Status::NotCreated;
        result.failure = TextTableResult::Failure::CodePage;
        return result;
    }
    QFile file(path);
    // Unbuffered: our own buffer is the only one, so every failure shows at
    // the write that meets it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        result.status = TextTableResult::Status::NotCreated;
        result.failure = TextTableResult::Failure::File;
        result.reason = file.errorString();
        return result;
    }
    LineWriter out(file);
    out.append(header->data(), header->size());
    out.append("\r\n", 2);
    try {
        body(out);
    } catch (const WriteCancelled&) {
        // Lines still in the buffer are dropped: LineWriter does not flush when destroyed.
        file.close();
        file.remove();
        result.status = TextTableResult::Status::Cancelled;
        return result;
    }
    // Brings out the last partly filled buffer; only after it does failed() cover the whole table.
    out.flush();
    bool failed = out.failed();
    // Taken before close(), which resets the file's error text.
    QString reason = file.errorString();
    file.close();
    // Closing can be the first step to report an error, and that too means the table was not
    // written in full.
    if (!failed && file.error() != QFileDevice::NoError) {
        failed = true;
        reason = file.errorString();
    }
    if (failed) {
        result.status = TextTableResult::Status::WriteFailed;
        result.failure = TextTableResult::Failure::File;
        result.reason = reason;
    }
    return result;
}

}  // namespace

TextTableResult WriteTextTable(const QString& path, const HistorySnapshot& snapshot,
                               const ExportSelection& selection, const ExportTexts& texts,
                               WriteControl* control) {
    return writeTable(path, texts.tableHeader, [&](LineWriter& out) {
        TimeTextFormatter times;
        if (control != nullptr) {
            control->begin(countSelected(snapshot, selection));
        }
        appendRows(out, times, snapshot, selection, control, {});
        // row() looks only at every 4096th row. With 5000 rows it last reports 81 percent; this
        // check reports 100 and notices a cancel made since.
        if (control != nullptr) {
            control->check();
        }
    });
}

TextTableResult WriteAllDevicesText(const QString& path, const std::vector<DeviceToExport>& devices,
                                    const SampleWindow& window, const ExportTexts& texts,
                                    WriteControl* control) {
    // Padded as the labels are, by their characters in 1251.
    const size_t name = toCp1251(texts.deviceColumn).value_or(texts.deviceColumn).size();
    // The name is filled up to 19 bytes, the width of " | " plus the 16-byte label column: a name
    // of 6 gets 13 spaces. One longer than 16 is not cut and still gets 3.
    const std::string header = texts.deviceColumn +
                               std::string(3 + kDeviceColumn - std::min(name, kDeviceColumn), ' ') +
                               texts.tableHeader;
    return writeTable(path, header, [&](LineWriter& out) {
        TimeTextFormatter times;
        for (size_t d = 0; d < devices.size(); ++d) {
            const DeviceToExport& device = devices[d];
            std::string label = texts.deviceLabel(device.address, device.serialNumber);
            // A label without a 1251 form goes out as it is rather than not at all.
            std::string prefix = " | " + toCp1251(label).value_or(label);
            // Pads a short label and would also cut a longer one, so each prefix is exactly 19
            // bytes.
            prefix.resize(3 + kDeviceColumn, ' ');
            MeasurementHistory history;
            // A device without a load function counts as one whose load failed.
            const bool loaded = device.load && device.load(history);
            const HistorySnapshot snapshot(history);
            ExportSelection selection = selectionIn(snapshot, window);
            // Moves the start behind the last sample, so that whatever a failed load left in
            // history is not written.
            if (!loaded) {
                selection.first = snapshot.size();
            }
            if (control != nullptr) {
                // Counted after the selection is final. A part with no rows counts as complete:
                // the second of four devices, if empty, brings the progress to (100 + 100) / 4 =
                // 50 percent.
                control->beginPart(d, devices.size(), countSelected(snapshot, selection));
            }
            appendRows(out, times, snapshot, selection, control, prefix);
            if (control != nullptr) {
                control->check();
            }
        }
    });
}
