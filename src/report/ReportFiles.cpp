/*
 * Turns report content into a PDF or an .xlsx workbook, the format chosen by the ending of the
 * path. The PDF is painted through a QSaveFile. The workbook is built from the sections of
 * reportDocument() in a temporary file beside the target, each section on its own sheet, with the
 * chart's figures as one more sheet. Both ways put the result under the target name as the last
 * step, and failures come back as a ReportWriteResult with a reason.
 */
#include "report/ReportFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

#include "recording/LocalTime.h"
#include "report/ReportDocument.h"
#include "report/ReportPainter.h"
#include "sheets/WorkbookFile.h"

namespace {

// The text must be longer than the ending, and case counts: "a.pdf" ends with ".pdf", while ".pdf"
// alone and "a.PDF" do not.
bool endsWith(const std::string& text, const char* end) {
    const std::string e(end);
    return text.size() > e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
}

// Goes through UTF-16 so that a Cyrillic name does not depend on the system's narrow encoding, as
// a plain std::string path would on Windows.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

WorkbookCell textCell(const std::string& text) {
    WorkbookCell cell;
    cell.kind = WorkbookCell::Kind::Text;
    cell.text = text;
    return cell;
}

// A cell with a number gives the workbook only that number, so its printed text, rounding
// included, is left out. Without one the text goes in.
WorkbookCell cellOf(const ReportCell& c) {
    if (c.number) {
        WorkbookCell cell;
        cell.kind = WorkbookCell::Kind::Number;
        cell.number = *c.number;
        return cell;
    }
    return textCell(c.text);
}

WorkbookCell numberCell(double v) {
    WorkbookCell cell;
    cell.kind = WorkbookCell::Kind::Number;
    cell.number = v;
    return cell;
}

// The cell holds local calendar fields, not the UTC instant.
WorkbookCell timeCell(int64_t utc) {
    const COleDateTime t = localFromUtc(utc);
    WorkbookCell cell;
    cell.kind = WorkbookCell::Kind::DateTime;
    cell.year = t.GetYear();
    cell.month = t.GetMonth();
    cell.day = t.GetDay();
    cell.hour = t.GetHour();
    cell.minute = t.GetMinute();
    cell.second = t.GetSecond();
    return cell;
}

// The columns a section's sheet is started with. They come from its first table alone, which is
// why writeSection() does not write that table's header again. All are Text columns; numbers get
// their kind cell by cell in cellOf().
std::vector<WorkbookColumn> columnsOf(const ReportSection& section) {
    std::vector<WorkbookColumn> columns;
    if (section.tables.empty()) {
        return {{section.title, WorkbookColumnType::Text}};
    }
    const ReportTable& first = section.tables.front();
    if (first.header.empty()) {
        return {{"Параметр", WorkbookColumnType::Text}, {"Значение", WorkbookColumnType::Text}};
    }
    for (const std::string& name : first.header) {
        columns.push_back({name, WorkbookColumnType::Text});
    }
    return columns;
}

// Appends the section's rows to the sheet started last, so startTable() or the constructor must
// have run for it first.
WorkbookError writeSection(WorkbookFile& book, const ReportSection& section) {
    WorkbookError error;
    // Keeps the first error: once an append fails, later calls do nothing and that error is
    // returned.
    auto row = [&](const std::vector<WorkbookCell>& cells) {
        if (!error) {
            error = book.appendRow(cells);
        }
    };
    if (section.tables.empty()) {
        row({textCell(section.empty)});
    }
    for (size_t t = 0; t < section.tables.size(); ++t) {
        const ReportTable& table = section.tables[t];
        if (!table.caption.empty()) {
            row({textCell(table.caption)});
        }
        // One sheet holds all tables of the section under the first one's columns, so later
        // headers become ordinary rows. With two headed tables, only the second (t = 1) gets such
        // a row.
        if (t > 0 && !table.header.empty()) {
            std::vector<WorkbookCell> header;
            for (const std::string& name : table.header) {
                header.push_back(textCell(name));
            }
            row(header);
        }
        for (const auto& cells : table.rows) {
            std::vector<WorkbookCell> out;
            for (const ReportCell& c : cells) {
                out.push_back(cellOf(c));
            }
            row(out);
        }
        if (!table.note.empty()) {
            row({textCell(table.note)});
        }
    }
    return error;
}

WorkbookError writeChart(WorkbookFile& book, const ReportContent& content,
                         const std::string& name) {
    WorkbookError error =
        book.startTable(name, {{"Время", WorkbookColumnType::DateTime},
                               {"Давление наименьшее, кПа", WorkbookColumnType::Number},
                               {"Давление наибольшее, кПа", WorkbookColumnType::Number},
                               {"Температура наименьшая, °C", WorkbookColumnType::Number},
                               {"Температура наибольшая, °C", WorkbookColumnType::Number}});
    for (const ChartColumn& c : content.chart) {
        if (error) {
            break;
        }
        // A column without values still gets its row, with the time alone, so the gap shows in the
        // sheet and no stale numbers appear.
        if (!c.hasValue) {
            error = book.appendRow({timeCell(c.utc)});
            continue;
        }
        // The order must match the columns given to startTable() above.
        error =
            book.appendRow({timeCell(c.utc), numberCell(c.pressureLow), numberCell(c.pressureHigh),
                            numberCell(c.temperatureLow), numberCell(c.temperatureHigh)});
    }
    return error;
}

std::string workbookErrorText(const WorkbookError& e) {
    return e.detail.empty() ? std::string("the workbook could not be written") : e.detail;
}

}  // namespace

ReportFormat reportFormatOf(const std::string& path) {
    if (endsWith(path, ".pdf")) {
        return ReportFormat::Pdf;
    }
    if (endsWith(path, ".xlsx")) {
        return ReportFormat::Workbook;
    }
    return ReportFormat::Unknown;
}

ReportWriteResult writeReportFile(const ReportContent& content, const std::string& path) {
    switch (reportFormatOf(path)) {
        case ReportFormat::Pdf:
            return writeReportPdf(content, path);
        case ReportFormat::Workbook:
            return writeReportWorkbook(content, path);
        case ReportFormat::Unknown:
            break;
    }
    return {false, "neither a .pdf nor a .xlsx file"};
}

ReportWriteResult writeReportPdf(const ReportContent& content, const std::string& path) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        return {false, file.errorString().toStdString()};
    }
    bool painted = false;
    {
        // The writer lives in a block of its own, so it is destroyed before the file's error is
        // checked and the file committed.
        QPdfWriter writer(&file);
        writer.setResolution(300);
        writer.setTitle(QString::fromStdString(reportDocument(content).title));
        writer.setCreator(QString::fromStdString(content.program + " " + content.version));
        painted = paintReport(writer, content);
    }
    // Two failures meet here: painting that did not succeed, and a write error of the file, such
    // as a full disk, which painting does not report. The reason is copied before the writing is
    // cancelled.
    if (!painted || file.error() != QFileDevice::NoError) {
        const std::string why =
            painted ? file.errorString().toStdString() : std::string("the PDF could not be drawn");
        file.cancelWriting();
        return {false, why};
    }
    // Only commit() replaces the target; until then an earlier file of that name stays as it was.
    if (!file.commit()) {
        return {false, file.errorString().toStdString()};
    }
    return {true, {}};
}

ReportWriteResult writeReportWorkbook(const ReportContent& content, const std::string& path) {
    const QString target = QString::fromStdString(path);
    const QFileInfo info(target);
    // A name of our own beside the target: there the rename cannot cross a disk.
    QTemporaryFile temporary(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    // The file must outlive this object's own clean-up: fail() removes it by name, and on success
    // it is renamed.
    temporary.setAutoRemove(false);
    if (!temporary.open()) {
        return {false, temporary.errorString().toStdString()};
    }
    const QString temporaryName = temporary.fileName();
    temporary.close();
    // Every failure after the temporary file exists must leave through here, or that file stays
    // behind. An error in removing it is ignored, so the caller gets the original reason.
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(temporaryName), ignored);
        return ReportWriteResult{false, why};
    };

    const ReportDocument doc = reportDocument(content);
    // Needs at least one section: front() on an empty list is undefined.
    const ReportSection& first = doc.sections.front();
    WorkbookFile book(temporaryName.toStdString(), first.sheetName, columnsOf(first), 1048576);
    if (!book.valid()) {
        return fail("the workbook could not be started");
    }
    WorkbookError error = book.startError();
    for (size_t s = 0; s < doc.sections.size() && !error; ++s) {
        const ReportSection& section = doc.sections[s];
        // The first section's sheet was already started by the constructor.
        if (s > 0) {
            error = book.startTable(section.sheetName, columnsOf(section));
        }
        if (!error) {
            error = writeSection(book, section);
        }
        // chartAfter counts sections while s counts from 0: with chartAfter = 2 the chart's sheet
        // follows the section at s = 1. With 0 the condition never holds and the workbook gets no
        // such sheet.
        if (!error && s + 1 == doc.chartAfter) {
            error = writeChart(book, content, "График");
        }
    }
    if (error) {
        book.discard();
        return fail(workbookErrorText(error));
    }
    // The workbook must be closed before the rename, so that the target name only ever receives a
    // finished file.
    error = book.close();
    if (error) {
        return fail(workbookErrorText(error));
    }
    std::error_code renamed;
    // Replaces an existing file of that name; if it fails, fail() removes the temporary one.
    std::filesystem::rename(fsPath(temporaryName), fsPath(target), renamed);
    if (renamed) {
        return fail(renamed.message());
    }
    return {true, {}};
}
