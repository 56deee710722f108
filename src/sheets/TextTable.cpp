#include "sheets/TextTable.h"

#include <QFile>

#include <cstring>

#include "sheets/Cp1251.h"
#include "sheets/SampleText.h"

namespace {

constexpr char kHeader[] = "Дата      Время      Давление   Температура  ";
constexpr size_t kBufferSize = 1 << 16;

// Lines go out through one buffer; the first failing write ends the output.
class LineWriter {
  public:
    explicit LineWriter(QFile& file) : file_(file) { buffer_.reserve(kBufferSize); }

    bool failed() const { return failed_; }
    void append(const char* data, size_t n) {
        buffer_.append(data, n);
        if (buffer_.size() >= kBufferSize - 256) {
            flush();
        }
    }
    void flush() {
        if (!failed_ && !buffer_.empty()) {
            const auto size = static_cast<qint64>(buffer_.size());
            failed_ = file_.write(buffer_.data(), size) != size;
        }
        buffer_.clear();
    }

  private:
    QFile& file_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace

TextTableResult WriteTextTable(const QString& path, const HistorySnapshot& snapshot,
                               const ExportSelection& selection, WriteControl* control) {
    TextTableResult result;
    const std::optional<std::string> header = toCp1251(kHeader);
    if (!header) {
        result.status = TextTableResult::Status::NotCreated;
        result.reason = QStringLiteral("нет преобразования в кодовую страницу 1251");
        return result;
    }
    QFile file(path);
    // Unbuffered: our own buffer is the only one, so every failure shows at
    // the write that meets it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        result.status = TextTableResult::Status::NotCreated;
        result.reason = file.errorString();
        return result;
    }
    LineWriter out(file);
    out.append(header->data(), header->size());
    out.append("\r\n", 2);

    TimeTextFormatter times;
    char line[3 + kTimeTextMax + 4 + kNumberTextMax + 5 + kNumberTextMax + 2];
    try {
        if (control != nullptr) {
            control->begin(countSelected(snapshot, selection));
        }
        forEachSelected(snapshot, selection, [&](const COleDateTime& t, float p, float temp) {
            if (control != nullptr) {
                control->row();
            }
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
            out.append(line, static_cast<size_t>(q - line));
        });
        if (control != nullptr) {
            control->check();
        }
    } catch (const WriteCancelled&) {
        file.close();
        file.remove();
        result.status = TextTableResult::Status::Cancelled;
        return result;
    }
    out.flush();
    bool failed = out.failed();
    QString reason = file.errorString();
    file.close();
    if (!failed && file.error() != QFileDevice::NoError) {
        failed = true;
        reason = file.errorString();
    }
    if (failed) {
        result.status = TextTableResult::Status::WriteFailed;
        result.reason = reason;
    }
    return result;
}
