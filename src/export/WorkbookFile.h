#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// One cell of a row: nothing, a number, or a date and time.
struct WorkbookCell {
    enum class Kind { Empty, Number, DateTime };
    Kind kind = Kind::Empty;
    double number = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

enum class WorkbookColumnType { DateTime, Number };

struct WorkbookColumn {
    std::string name;
    WorkbookColumnType type;
};

// A new .xlsx file written with libxlsxwriter in constant-memory mode: each
// table is a sheet whose first row holds the column names; rows go below in
// the order they come. A full sheet continues on "name (2)", "name (3)", ...,
// each again with the names in its first row. Nothing reaches the file
// before close(); the rows wait in temporary files in the target's folder,
// on the disk the workbook goes to rather than in a memory-backed /tmp.
class WorkbookFile {
  public:
    // rowsPerSheet counts the names row too (the format's limit by default).
    WorkbookFile(const std::string& path, uint32_t rowsPerSheet);
    ~WorkbookFile();  // discards what close() has not written
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    bool valid() const { return workbook_ != nullptr; }

    // Index of the table of that name (ASCII case ignored), or -1.
    int findTable(std::string_view name) const;
    const std::vector<WorkbookColumn>& columns(int table) const { return tables_[table].columns; }

    // The add and append calls return an empty text or the reason they failed.
    std::string addTable(std::string_view name, std::vector<WorkbookColumn> columns);
    // cells holds one entry per column of the table.
    std::string appendRow(int table, const std::vector<WorkbookCell>& cells);

    // Writes the file; an empty text or the reason it could not be written.
    std::string close();
    // Drops what was added without writing the file.
    void discard();

  private:
    struct Table {
        std::string name;
        std::vector<WorkbookColumn> columns;
        lxw_worksheet* sheet = nullptr;
        uint32_t sheets = 0;   // sheets used so far
        uint32_t nextRow = 0;  // on the current sheet
    };
    std::string startSheet(Table& table);
    std::string checkRowsFile(const Table& table, bool flush) const;
    std::string sheetName(const Table& table, uint32_t number) const;

    std::string tmpdir_;
    lxw_workbook* workbook_ = nullptr;
    lxw_format* dateFormat_ = nullptr;
    uint32_t rowsPerSheet_;
    std::vector<Table> tables_;
    std::vector<lxw_worksheet*> sheets_;
};
