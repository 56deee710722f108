#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "export/SqlStatement.h"
#include "export/WorkbookFile.h"

// The program's own spreadsheet driver: it stands where a database driver
// for workbooks would, takes the same connection string and the same SQL,
// and writes an .xlsx workbook.

// The name under which the driver is listed.
inline constexpr char kWorkbookDriverName[] = "Vorn Excel Workbook Driver (*.xlsx)";

// The installed drivers as an installer lists them: each name ended by a zero
// byte, the list ended by an empty name.
std::string installedDrivers();

// An error of the driver, carrying its own text.
class DriverError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Attributes of a connection string "KEY=value;KEY={value};KEY=\"value\"",
// keys in upper case. A value in braces runs to the closing brace, a quoted
// one to a quote followed by ';' or the end; a bare value runs to the next
// ';'. Nothing when the string is malformed.
std::optional<std::map<std::string, std::string>> parseConnectionString(std::string_view text);

struct WorkbookOptions {
    // Rows of a sheet, its names row included; more continue on a next sheet.
    uint32_t rowsPerSheet = 1'048'576;
};

// One connection to a workbook the driver creates (CREATE_DB).
class WorkbookConnection {
  public:
    explicit WorkbookConnection(WorkbookOptions options = {});
    ~WorkbookConnection();  // closes, writing what the connection holds
    WorkbookConnection(const WorkbookConnection&) = delete;
    WorkbookConnection& operator=(const WorkbookConnection&) = delete;

    // Connects without asking anything. False on failure, with the reason in
    // lastError(): an unknown driver, a malformed string, no CREATE_DB path,
    // a file that cannot be created, or a connection that is open already.
    bool open(std::string_view connectionString);
    bool isOpen() const { return file_ != nullptr; }
    const std::string& lastError() const { return lastError_; }

    // Executes one CREATE TABLE or INSERT statement. Throws DriverError with
    // the driver's text for anything else or anything it cannot carry out; a
    // failed INSERT adds no row.
    void executeSql(std::string_view statement);

    // Writes the workbook and disconnects. Throws DriverError when the file
    // cannot be written; the connection is closed either way.
    void close();
    // Disconnects without writing and removes the file the open created.
    void discard();

  private:
    [[noreturn]] void fail(const std::string& text) const;
    void createTable();
    void insert();

    WorkbookOptions options_;
    std::unique_ptr<WorkbookFile> file_;
    std::string path_;
    std::string lastError_;
    // Reused from statement to statement, so a row costs no allocation.
    SqlStatement statement_;
    std::vector<WorkbookCell> cells_;
    std::vector<int> columnOf_;
};
