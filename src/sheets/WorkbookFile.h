#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// One cell of a row: nothing, a number, a date and time, or a text.
struct WorkbookCell {
    enum class Kind { Empty, Number, DateTime, Text };
    Kind kind = Kind::Empty;
    double number = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string text;  // UTF-8
};

// What went wrong with a workbook. Each program words it itself.
struct WorkbookError {
    enum class Kind {
        None,
        ColumnCount,  // no column, or more than a sheet holds
        SheetName,    // the library refused the name `subject` for a sheet
        AddSheet,     // the library could not add the sheet `subject`
        ColumnNames,  // the names row could not be written
        RowsFile,     // the rows' temporary file in the folder `subject` failed
        Closed,       // the workbook was closed already
        Row,          // a row could not be written
        Write,        // the workbook's file could not be written
    };
    Kind kind = Kind::None;
    std::string subject;
    std::string detail;  // the library's or the system's own words, if any

    explicit operator bool() const { return kind != Kind::None; }
};

enum class WorkbookColumnType { DateTime, Number, Text };

struct WorkbookColumn {
    std::string name;
    WorkbookColumnType type;
};

// The name of sheet `number` (from 1) of a table named `base`: base, then
// "base (2)", "base (3)", ... Characters Excel refuses in a sheet name
// ([]:*?/\) become '_', and base is cut so that the whole stays within 31
// characters.
std::string WorkbookSheetName(const std::string& base, uint32_t number);

// A new .xlsx file of tables written with libxlsxwriter in constant-memory
// mode: a sheet whose first row holds the column names, the rows below in the
// order they come. A full sheet continues on "name (2)", "name (3)", ...,
// each again with the names in its first row; a name already taken (Excel
// does not tell case apart) moves on to the next number too. startTable()
// begins a further table of the same columns on a sheet of its own. Nothing reaches the file
// before close(); the rows wait in temporary files in the target's folder,
// on the disk the workbook goes to rather than in a memory-backed /tmp.
class WorkbookFile {
  public:
    // rowsPerSheet counts the names row too (the format's limit by default).
    WorkbookFile(const std::string& path, std::string sheetName,
                 std::vector<WorkbookColumn> columns, uint32_t rowsPerSheet);
    ~WorkbookFile();  // closes, unless close() or discard() came first
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    // False when libxlsxwriter could not start the workbook.
    bool valid() const { return workbook_ != nullptr; }
    // Why the first sheet could not be started; no error when it was.
    const WorkbookError& startError() const { return startError_; }

    // cells holds one entry per column. No error, or why it failed.
    WorkbookError appendRow(const std::vector<WorkbookCell>& cells);

    // Ends the current table and begins the next on a sheet named after
    // sheetName, with the names row. No error, or why it failed.
    WorkbookError startTable(std::string sheetName);
    // The same with columns of its own, for a workbook of unlike tables.
    WorkbookError startTable(std::string sheetName, std::vector<WorkbookColumn> columns);

    // Writes the file. No error, or why it could not be written.
    WorkbookError close();
    // Drops the rows without writing the file.
    void discard();

  private:
    WorkbookError startSheet();
    WorkbookError checkRowsFile(bool flush) const;

    std::string tmpdir_;
    std::string name_;
    std::vector<WorkbookColumn> columns_;
    WorkbookError startError_;
    lxw_workbook* workbook_ = nullptr;
    lxw_format* dateFormat_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    uint32_t rowsPerSheet_;
    uint32_t sheets_ = 0;   // sheets used so far
    uint32_t nextRow_ = 0;  // on the current sheet
    std::vector<lxw_worksheet*> allSheets_;
};
