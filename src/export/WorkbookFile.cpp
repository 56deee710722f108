#include "export/WorkbookFile.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "export/SqlStatement.h"

namespace {

std::string failure(const char* what, lxw_error e) {
    return std::string(what) + ": " + lxw_strerror(e);
}

// In constant-memory mode libxlsxwriter (up to 1.1.4 at least) closes a
// sheet's temporary file only when it copies the sheet's rows from it, so a
// sheet without rows (the one it adds to a workbook without sheets too)
// keeps its descriptor open for good: every such workbook cost one. The
// sheet is added here and its empty file closed before the library looks.
lxw_error closeWorkbook(lxw_workbook* workbook) {
#if LXW_VERSION_ID <= 114
    if (workbook->num_sheets == 0) {
        workbook_add_worksheet(workbook, nullptr);
    }
    lxw_sheet* sheet;
    STAILQ_FOREACH(sheet, workbook->sheets, list_pointers) {
        lxw_worksheet* worksheet = sheet->is_chartsheet ? nullptr : sheet->u.worksheet;
        if (worksheet != nullptr && worksheet->optimize_tmpfile != nullptr &&
            worksheet->dim_rowmin > worksheet->dim_rowmax) {
            std::fclose(worksheet->optimize_tmpfile);
            worksheet->optimize_tmpfile = nullptr;
            worksheet->file = nullptr;
        }
    }
#endif
    return workbook_close(workbook);
}

}  // namespace

WorkbookFile::WorkbookFile(const std::string& path, uint32_t rowsPerSheet)
    : rowsPerSheet_(rowsPerSheet < 2 ? 2 : rowsPerSheet) {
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
    if (workbook_ != nullptr) {
        dateFormat_ = workbook_add_format(workbook_);
        format_set_num_format(dateFormat_, "dd.mm.yyyy hh:mm:ss");
    }
}

WorkbookFile::~WorkbookFile() {
    if (workbook_ != nullptr) {
        // libxlsxwriter has no way to drop a workbook unwritten; the file then
        // holds what was added so far, which is what an aborted export keeps.
        closeWorkbook(workbook_);
    }
}

int WorkbookFile::findTable(std::string_view name) const {
    for (size_t i = 0; i < tables_.size(); ++i) {
        if (sameName(tables_[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string WorkbookFile::sheetName(const Table& table, uint32_t number) const {
    return number == 1 ? table.name : table.name + " (" + std::to_string(number) + ")";
}

std::string WorkbookFile::startSheet(Table& table) {
    std::string name;
    // A later table may already own "name (k)": take the next free number.
    do {
        name = sheetName(table, ++table.sheets);
    } while (table.sheets > 1 &&
             workbook_get_worksheet_by_name(workbook_, name.c_str()) != nullptr);
    const lxw_error valid = workbook_validate_sheet_name(workbook_, name.c_str());
    if (valid != LXW_NO_ERROR) {
        return failure(("недопустимое имя листа «" + name + "»").c_str(), valid);
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (sheet == nullptr) {
        return "не удалось добавить лист «" + name + "»";
    }
    table.sheet = sheet;
    sheets_.push_back(sheet);
    table.nextRow = 0;
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        const bool date = table.columns[c].type == WorkbookColumnType::DateTime;
        worksheet_set_column(sheet, col, col, date ? 19 : 13, nullptr);
        const lxw_error e =
            worksheet_write_string(sheet, 0, col, table.columns[c].name.c_str(), nullptr);
        if (e != LXW_NO_ERROR) {
            return failure("не удалось записать имена столбцов", e);
        }
    }
    table.nextRow = 1;
    return {};
}

std::string WorkbookFile::addTable(std::string_view name, std::vector<WorkbookColumn> columns) {
    if (columns.empty() || columns.size() > LXW_COL_MAX) {
        return "недопустимое число столбцов";
    }
    Table table;
    table.name = std::string(name);
    table.columns = std::move(columns);
    std::string error = startSheet(table);
    if (error.empty()) {
        tables_.push_back(std::move(table));
    }
    return error;
}

std::string WorkbookFile::checkRowsFile(const Table& table, bool flush) const {
    // libxlsxwriter writes the rows of a constant-memory sheet through stdio
    // and does not report a failed write (a full disk); the stream does.
    std::FILE* rows = table.sheet != nullptr ? table.sheet->optimize_tmpfile : nullptr;
    if (rows != nullptr && ((flush && std::fflush(rows) != 0) || std::ferror(rows))) {
        return std::string("не удалось записать строки во временный файл в папке ") + tmpdir_ +
               ": " + std::strerror(errno != 0 ? errno : EIO);
    }
    return {};
}

std::string WorkbookFile::appendRow(int index, const std::vector<WorkbookCell>& cells) {
    Table& table = tables_[index];
    if (table.nextRow >= rowsPerSheet_) {
        std::string error = checkRowsFile(table, true);
        if (!error.empty()) {
            return error;
        }
        error = startSheet(table);
        if (!error.empty()) {
            return error;
        }
    }
    const lxw_row_t row = table.nextRow;
    for (size_t c = 0; c < cells.size(); ++c) {
        const WorkbookCell& cell = cells[c];
        const auto col = static_cast<lxw_col_t>(c);
        lxw_error e = LXW_NO_ERROR;
        if (cell.kind == WorkbookCell::Kind::Number) {
            e = worksheet_write_number(table.sheet, row, col, cell.number, nullptr);
        } else if (cell.kind == WorkbookCell::Kind::DateTime) {
            lxw_datetime dt{cell.year, cell.month,  cell.day,
                            cell.hour, cell.minute, static_cast<double>(cell.second)};
            e = worksheet_write_datetime(table.sheet, row, col, &dt, dateFormat_);
        }
        // An empty cell is written as nothing: readers see no value there.
        if (e != LXW_NO_ERROR) {
            return failure("не удалось записать строку", e);
        }
    }
    ++table.nextRow;
    return checkRowsFile(table, false);
}

std::string WorkbookFile::close() {
    if (workbook_ == nullptr) {
        return {};
    }
    for (const Table& table : tables_) {
        const std::string error = checkRowsFile(table, true);
        if (!error.empty()) {
            discard();
            return error;
        }
    }
    const lxw_error e = closeWorkbook(workbook_);
    workbook_ = nullptr;
    return e == LXW_NO_ERROR ? std::string() : failure("не удалось записать книгу", e);
}

void WorkbookFile::discard() {
    if (workbook_ != nullptr) {
        // Freeing a workbook leaves its sheets' row files open.
        for (lxw_worksheet* sheet : sheets_) {
            if (sheet->file != nullptr && sheet->file != sheet->optimize_tmpfile) {
                std::fclose(sheet->file);
            }
            if (sheet->optimize_tmpfile != nullptr) {
                std::fclose(sheet->optimize_tmpfile);
            }
            sheet->optimize_tmpfile = nullptr;
            sheet->file = nullptr;
        }
        lxw_workbook_free(workbook_);
        workbook_ = nullptr;
    }
}
