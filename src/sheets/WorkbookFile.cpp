#include "sheets/WorkbookFile.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

WorkbookError failure(WorkbookError::Kind kind, lxw_error e, std::string subject = {}) {
    return {kind, std::move(subject), lxw_strerror(e)};
}

// libxlsxwriter's API has no word for two things the export needs: whether
// the rows of a constant-memory sheet reached their temporary file (it writes
// them through stdio and never looks at the stream's error), and a way to
// drop a workbook without packing it (lxw_workbook_free leaves those files
// open). Both need the sheet's row stream, so they look at it here and
// nowhere else. Checked against libxlsxwriter 1.1.4.
std::FILE* rowsStream(const lxw_worksheet* sheet) {
    return sheet->optimize_tmpfile;
}

void closeRowsStreams(lxw_worksheet* sheet) {
    if (sheet->file != nullptr && sheet->file != sheet->optimize_tmpfile) {
        std::fclose(sheet->file);
    }
    if (sheet->optimize_tmpfile != nullptr) {
        std::fclose(sheet->optimize_tmpfile);
    }
    sheet->optimize_tmpfile = nullptr;
    sheet->file = nullptr;
}

constexpr size_t kSheetNameMax = 31;

// Characters as Excel counts them: a UTF-8 lead byte starts one.
size_t utf8Length(const std::string& text) {
    size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// The first `count` characters of text.
std::string utf8Prefix(const std::string& text, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

}  // namespace

std::string WorkbookSheetName(const std::string& base, uint32_t number) {
    std::string name = base;
    for (char& c : name) {
        if (std::strchr("[]:*?/\\", c) != nullptr) {
            c = '_';
        }
    }
    const std::string suffix = number <= 1 ? std::string() : " (" + std::to_string(number) + ")";
    const size_t room = kSheetNameMax - utf8Length(suffix);
    if (utf8Length(name) > room) {
        name = utf8Prefix(name, room);
    }
    return name + suffix;
}

WorkbookFile::WorkbookFile(const std::string& path, std::string sheetName,
                           std::vector<WorkbookColumn> columns, uint32_t rowsPerSheet)
    : name_(std::move(sheetName)),
      columns_(std::move(columns)),
      rowsPerSheet_(rowsPerSheet < 2 ? 2 : rowsPerSheet) {
    lxw_workbook_options options{};
    // Rows go to a temporary file as they come, so memory stays flat however
    // many rows the export writes.
    options.constant_memory = LXW_TRUE;
    // A full history's rows are several hundred megabytes before they are
    // packed: keep them on the target's disk, where a lack of space is the
    // same lack the workbook would meet.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    tmpdir_ = folder.empty() ? std::string(".") : folder.string();
    options.tmpdir = tmpdir_.data();
    workbook_ = workbook_new_opt(path.c_str(), &options);
    if (workbook_ == nullptr) {
        return;
    }
    dateFormat_ = workbook_add_format(workbook_);
    format_set_num_format(dateFormat_, "dd.mm.yyyy hh:mm:ss");
    // The first sheet and its names row come at once. A constant-memory sheet
    // without a row keeps its temporary file open after the workbook is
    // closed (libxlsxwriter 1.1.4), and a workbook without a sheet gets such
    // a sheet from the library: every sheet made here has its names row.
    if (columns_.empty() || columns_.size() > LXW_COL_MAX) {
        startError_ = {WorkbookError::Kind::ColumnCount, {}, {}};
    } else {
        startError_ = startSheet();
    }
}

WorkbookFile::~WorkbookFile() {
    // The file then holds what was added so far, which is what an export
    // that failed halfway keeps.
    close();
}

WorkbookError WorkbookFile::startSheet() {
    std::string name;
    lxw_error valid = LXW_NO_ERROR;
    do {
        name = WorkbookSheetName(name_, ++sheets_);
        valid = workbook_validate_sheet_name(workbook_, name.c_str());
    } while (valid == LXW_ERROR_SHEETNAME_ALREADY_USED);
    if (valid != LXW_NO_ERROR) {
        return failure(WorkbookError::Kind::SheetName, valid, name);
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (sheet == nullptr) {
        return {WorkbookError::Kind::AddSheet, name, {}};
    }
    sheet_ = sheet;
    allSheets_.push_back(sheet);
    nextRow_ = 0;
    for (size_t c = 0; c < columns_.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        const WorkbookColumnType type = columns_[c].type;
        const double width = type == WorkbookColumnType::DateTime ? 19
                             : type == WorkbookColumnType::Text   ? 28
                                                                  : 13;
        worksheet_set_column(sheet, col, col, width, nullptr);
        const lxw_error e =
            worksheet_write_string(sheet, 0, col, columns_[c].name.c_str(), nullptr);
        if (e != LXW_NO_ERROR) {
            return failure(WorkbookError::Kind::ColumnNames, e);
        }
    }
    nextRow_ = 1;
    return {};
}

WorkbookError WorkbookFile::checkRowsFile(bool flush) const {
    std::FILE* rows = sheet_ != nullptr ? rowsStream(sheet_) : nullptr;
    if (rows != nullptr && ((flush && std::fflush(rows) != 0) || std::ferror(rows))) {
        return {WorkbookError::Kind::RowsFile, tmpdir_, std::strerror(errno != 0 ? errno : EIO)};
    }
    return {};
}

WorkbookError WorkbookFile::startTable(std::string sheetName) {
    if (workbook_ == nullptr) {
        return {WorkbookError::Kind::Closed, {}, {}};
    }
    WorkbookError error = checkRowsFile(true);
    if (error) {
        return error;
    }
    name_ = std::move(sheetName);
    sheets_ = 0;
    return startSheet();
}

WorkbookError WorkbookFile::startTable(std::string sheetName, std::vector<WorkbookColumn> columns) {
    if (workbook_ == nullptr) {
        return {WorkbookError::Kind::Closed, {}, {}};
    }
    if (columns.empty() || columns.size() > LXW_COL_MAX) {
        return {WorkbookError::Kind::ColumnCount, {}, {}};
    }
    WorkbookError error = checkRowsFile(true);
    if (error) {
        return error;
    }
    columns_ = std::move(columns);
    name_ = std::move(sheetName);
    sheets_ = 0;
    return startSheet();
}

WorkbookError WorkbookFile::appendRow(const std::vector<WorkbookCell>& cells) {
    if (nextRow_ >= rowsPerSheet_) {
        WorkbookError error = checkRowsFile(true);
        if (error) {
            return error;
        }
        error = startSheet();
        if (error) {
            return error;
        }
    }
    const lxw_row_t row = nextRow_;
    for (size_t c = 0; c < cells.size() && c < columns_.size(); ++c) {
        const WorkbookCell& cell = cells[c];
        const auto col = static_cast<lxw_col_t>(c);
        lxw_error e = LXW_NO_ERROR;
        if (cell.kind == WorkbookCell::Kind::Number) {
            e = worksheet_write_number(sheet_, row, col, cell.number, nullptr);
        } else if (cell.kind == WorkbookCell::Kind::DateTime) {
            lxw_datetime dt{cell.year, cell.month,  cell.day,
                            cell.hour, cell.minute, static_cast<double>(cell.second)};
            e = worksheet_write_datetime(sheet_, row, col, &dt, dateFormat_);
        } else if (cell.kind == WorkbookCell::Kind::Text) {
            e = worksheet_write_string(sheet_, row, col, cell.text.c_str(), nullptr);
        }
        // An empty cell is written as nothing: readers see no value there.
        if (e != LXW_NO_ERROR) {
            return failure(WorkbookError::Kind::Row, e);
        }
    }
    ++nextRow_;
    return checkRowsFile(false);
}

WorkbookError WorkbookFile::close() {
    if (workbook_ == nullptr) {
        return {};
    }
    WorkbookError error = checkRowsFile(true);
    if (error) {
        discard();
        return error;
    }
    const lxw_error e = workbook_close(workbook_);
    workbook_ = nullptr;
    return e == LXW_NO_ERROR ? WorkbookError{} : failure(WorkbookError::Kind::Write, e);
}

void WorkbookFile::discard() {
    if (workbook_ != nullptr) {
        for (lxw_worksheet* sheet : allSheets_) {
            closeRowsStreams(sheet);
        }
        lxw_workbook_free(workbook_);
        workbook_ = nullptr;
    }
}
