#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The statements the workbook driver understands, and nothing more:
//   CREATE TABLE name (column type, ...)
//   INSERT INTO name [(column, ...)] VALUES (value, ...)
// Keywords are case-insensitive; a name is a bare word (letters of any
// script, digits, '_') or is quoted in [brackets], "double quotes" or
// `backquotes`; a value is NULL, a number or a 'text' ('' for an apostrophe).
// One trailing ';' is allowed.

enum class SqlValueKind { Null, Number, Text };

struct SqlValue {
    SqlValueKind kind = SqlValueKind::Null;
    double number = 0;
    std::string_view text;
};

struct SqlColumnDef {
    std::string_view name;
    std::string_view type;
};

struct SqlStatement {
    enum class Kind { CreateTable, Insert };
    Kind kind = Kind::Insert;
    std::string_view table;
    std::vector<SqlColumnDef> columnDefs;   // CREATE TABLE
    std::vector<std::string_view> columns;  // INSERT; empty: every column in order
    std::vector<SqlValue> values;           // INSERT
    // Texts that had to be unescaped; views point here or into the statement.
    std::deque<std::string> unescaped;
};

// Parses `sql` into `out`, reusing its storage. The views in `out` stay valid
// while `sql` and `out` live. On failure returns false and sets `error` to
// the reason in words.
bool parseSqlStatement(std::string_view sql, SqlStatement& out, std::string& error);

// ASCII letters compared without case; other bytes exactly.
bool sameName(std::string_view a, std::string_view b);
