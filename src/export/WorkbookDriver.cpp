/*
 * Plays the part of a database driver: a connection string names the workbook to create, and SQL
 * statements fill it. WorkbookConnection::open parses the string, checks that the file can be
 * created and makes a WorkbookFile. executeSql parses a statement into the shared statement_ and
 * passes it to createTable or insert, which check names and types before handing columns or cells
 * to the file. A table has to exist before rows go into it; close then writes the workbook, while
 * discard drops it. open reports failure through false and lastError, executeSql and close by
 * throwing DriverError.
 */
#include "export/WorkbookDriver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kPrefix[] = "Драйвер книг Excel: ";

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool isTrue(const std::string& v) {
    const std::string u = upper(v);
    return u == "1" || u == "TRUE" || u == "YES";
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysIn(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// The caller must know that s holds at least at + count bytes. On failure out may be left with the
// digits read so far.
bool digits(std::string_view s, size_t at, size_t count, int& out) {
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "dd.mm.yyyy hh:mm:ss", the day first, as the export sends its times. The
// workbook's dates begin in 1900.
bool parseDateTime(std::string_view s, WorkbookCell& cell) {
    // The size is tested first, since the fixed positions read here and below rely on all 19 bytes
    // being there.
    if (s.size() != 19 || s[2] != '.' || s[5] != '.' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':') {
        return false;
    }
    WorkbookCell c;
    c.kind = WorkbookCell::Kind::DateTime;
    if (!digits(s, 0, 2, c.day) || !digits(s, 3, 2, c.month) || !digits(s, 6, 4, c.year) ||
        !digits(s, 11, 2, c.hour) || !digits(s, 14, 2, c.minute) || !digits(s, 17, 2, c.second)) {
        return false;
    }
    // The month's range is tested before daysIn, which uses it as an index into kDays. For
    // 29.02.2023 daysIn gives 28 and the date is refused; for 29.02.2024 it gives 29.
    if (c.year < 1900 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > daysIn(c.year, c.month) || c.hour > 23 || c.minute > 59 || c.second > 59) {
        return false;
    }
    // The caller's cell changes only once the whole text has passed.
    cell = c;
    return true;
}

}  // namespace

std::string installedDrivers() {
    std::string list(kWorkbookDriverName);
    // One zero byte ends the name and the second stands for the empty name that ends the list.
    // Both lie inside the string, so it must be passed on with its length, not as a C string.
    list += '\0';
    list += '\0';
    return list;
}

std::optional<std::map<std::string, std::string>> parseConnectionString(std::string_view s) {
    std::map<std::string, std::string> attributes;
    size_t p = 0;
    while (p < s.size()) {
        if (s[p] == ';' || s[p] == ' ') {
            ++p;
            continue;
        }
        const size_t eq = s.find('=', p);
        if (eq == std::string_view::npos || eq == p) {
            return std::nullopt;
        }
        std::string key = upper(s.substr(p, eq - p));
        // Spaces before '=' do not belong to the key: "DBQ =x" is stored under DBQ.
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        p = eq + 1;
        std::string value;
        if (p < s.size() && s[p] == '{') {
            const size_t close = s.find('}', p + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            value = s.substr(p + 1, close - p - 1);
            p = close + 1;
        } else if (p < s.size() && s[p] == '"') {
            size_t close = p + 1;
            while (true) {
                close = s.find('"', close);
                if (close == std::string_view::npos) {
                    return std::nullopt;
                }
                // A quote inside a path ends nothing unless a ';' follows.
                if (close + 1 == s.size() || s[close + 1] == ';') {
                    break;
                }
                ++close;
            }
            value = s.substr(p + 1, close - p - 1);
            p = close + 1;
        } else {
            // Without a further ';' find gives npos, and min turns that into the end of the
            // string.
            const size_t end = std::min(s.find(';', p), s.size());
            value = s.substr(p, end - p);
            p = end;
        }
        // After a closing brace or quote only ';' or the end may come, so "KEY={a}b" is malformed.
        if (p < s.size() && s[p] != ';') {
            return std::nullopt;
        }
        // A key given twice keeps its later value.
        attributes[key] = std::move(value);
    }
    return attributes;
}

WorkbookConnection::WorkbookConnection(WorkbookOptions options) : options_(options) {}

WorkbookConnection::~WorkbookConnection() {
    if (file_ != nullptr) {
        // The error text is dropped here, since a destructor must not throw. A caller that needs
        // to know whether the workbook was written has to call close itself.
        file_->close();
    }
}

void WorkbookConnection::fail(const std::string& text) const {
    throw DriverError(kPrefix + text);
}

bool WorkbookConnection::open(std::string_view connectionString) {
    lastError_.clear();
    if (isOpen()) {
        lastError_ = std::string(kPrefix) + "соединение уже открыто";
        return false;
    }
    const auto attributes = parseConnectionString(connectionString);
    if (!attributes) {
        lastError_ = std::string(kPrefix) + "неверная строка подключения";
        return false;
    }
    const auto driver = attributes->find("DRIVER");
    if (driver == attributes->end() || driver->second != kWorkbookDriverName) {
        lastError_ = "Источник данных не найден, и драйвер по умолчанию не указан";
        return false;
    }
    // Besides DRIVER, these two are the attributes that matter; others, such as DSN and DBQ, are
    // accepted and ignored.
    const auto create = attributes->find("CREATE_DB");
    const auto readOnly = attributes->find("READONLY");
    if (create == attributes->end() || create->second.empty()) {
        lastError_ = std::string(kPrefix) + "драйвер только создаёт книги (нужен CREATE_DB)";
        return false;
    }
    if (readOnly != attributes->end() && isTrue(readOnly->second)) {
        lastError_ = std::string(kPrefix) + "книгу только для чтения нельзя создать";
        return false;
    }
    // The workbook is written on close; find out now whether the file can be.
    const std::string& path = create->second;
    // Mode "wb" creates the file, or empties one that is already there.
    std::FILE* probe = std::fopen(path.c_str(), "wb");
    if (probe == nullptr) {
        lastError_ =
            std::string(kPrefix) + "не удаётся создать файл " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(probe);
    auto file = std::make_unique<WorkbookFile>(path, options_.rowsPerSheet);
    if (!file->valid()) {
        lastError_ = std::string(kPrefix) + "не удаётся создать книгу " + path;
        return false;
    }
    // file_ is set last, so after a failed attempt isOpen is still false and open can be tried
    // again.
    file_ = std::move(file);
    path_ = path;
    return true;
}

void WorkbookConnection::close() {
    if (file_ == nullptr) {
        return;
    }
    const std::string error = file_->close();
    // The file is released before fail throws, which is what leaves the connection closed in both
    // cases.
    file_.reset();
    if (!error.empty()) {
        fail(error + " (" + path_ + ")");
    }
}

void WorkbookConnection::discard() {
    if (file_ == nullptr) {
        return;
    }
    file_->discard();
    file_.reset();
    // The probe in open has already put a file on the disk, so dropping the workbook alone would
    // leave it behind.
    std::remove(path_.c_str());
}

void WorkbookConnection::executeSql(std::string_view sql) {
    if (!isOpen()) {
        fail("соединение не открыто");
    }
    std::string error;
    // The views in statement_ point into sql, so they are good only during this call; createTable
    // and insert copy what has to last.
    if (!parseSqlStatement(sql, statement_, error)) {
        fail("синтаксическая ошибка в инструкции SQL (" + error +
             "): " + std::string(sql.substr(0, 80)));
    }
    if (statement_.kind == SqlStatement::Kind::CreateTable) {
        createTable();
    } else {
        insert();
    }
}

void WorkbookConnection::createTable() {
    const SqlStatement& st = statement_;
    if (file_->findTable(st.table) >= 0) {
        fail("таблица «" + std::string(st.table) + "» уже существует");
    }
    std::vector<WorkbookColumn> columns;
    for (const SqlColumnDef& def : st.columnDefs) {
        for (const WorkbookColumn& earlier : columns) {
            if (sameName(earlier.name, def.name)) {
                fail("столбец «" + std::string(def.name) + "» указан дважды");
            }
        }
        // No default is needed: fail does not return, so type is set whenever push_back is
        // reached.
        WorkbookColumnType type;
        if (sameName(def.type, "DATETIME")) {
            type = WorkbookColumnType::DateTime;
        } else if (sameName(def.type, "DOUBLE")) {
            type = WorkbookColumnType::Number;
        } else {
            fail("неизвестный тип столбца «" + std::string(def.type) + "»");
        }
        columns.push_back({std::string(def.name), type});
    }
    const std::string error = file_->addTable(st.table, std::move(columns));
    if (!error.empty()) {
        fail(error);
    }
}

void WorkbookConnection::insert() {
    const SqlStatement& st = statement_;
    const int table = file_->findTable(st.table);
    if (table < 0) {
        fail("таблица «" + std::string(st.table) + "» не найдена");
    }
    const std::vector<WorkbookColumn>& columns = file_->columns(table);
    // columnOf_[v] is the table column that takes value v. With columns Время, Давление,
    // Температура, an INSERT naming (Температура,Время) gives {2, 0}.
    columnOf_.clear();
    if (st.columns.empty()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            columnOf_.push_back(static_cast<int>(c));
        }
    } else {
        for (std::string_view name : st.columns) {
            int found = -1;
            for (size_t c = 0; c < columns.size(); ++c) {
                if (sameName(columns[c].name, name)) {
                    found = static_cast<int>(c);
                }
            }
            if (found < 0) {
                fail("неизвестный столбец «" + std::string(name) + "»");
            }
            for (int earlier : columnOf_) {
                if (earlier == found) {
                    fail("столбец «" + std::string(name) + "» указан дважды");
                }
            }
            columnOf_.push_back(found);
        }
    }
    // Without this check a surplus value would index past the end of columnOf_ below.
    if (st.values.size() != columnOf_.size()) {
        fail("число значений не совпадает с числом столбцов");
    }
    // Each cell starts as a default one, so a column the statement does not name, or one given
    // NULL, needs no further step.
    cells_.assign(columns.size(), WorkbookCell{});
    for (size_t v = 0; v < st.values.size(); ++v) {
        const SqlValue& value = st.values[v];
        const WorkbookColumn& column = columns[columnOf_[v]];
        WorkbookCell& cell = cells_[columnOf_[v]];
        if (value.kind == SqlValueKind::Null) {
            continue;
        }
        // Values are not converted: a DATETIME column takes text and a number column takes a
        // number, and other pairs end in the error below.
        if (column.type == WorkbookColumnType::Number && value.kind == SqlValueKind::Number) {
            cell.kind = WorkbookCell::Kind::Number;
            cell.number = value.number;
        } else if (column.type == WorkbookColumnType::DateTime &&
                   value.kind == SqlValueKind::Text) {
            if (!parseDateTime(value.text, cell)) {
                fail("неверное значение даты и времени '" + std::string(value.text) +
                     "' для столбца «" + column.name + "»");
            }
        } else {
            fail("несовместимый тип значения для столбца «" + column.name + "»");
        }
    }
    // The row goes to the file only after all its values have passed, so a bad value in the last
    // column leaves no half-written row.
    const std::string error = file_->appendRow(table, cells_);
    if (!error.empty()) {
        fail(error);
    }
}
