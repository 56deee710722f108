/*
 * Exports selected history samples by sending SQL to a workbook connection, as a program would to
 * a database. FindExcelDriver picks the driver name, formatConnectionString joins it with the
 * target path, and WriteSpreadsheet opens the connection, creates the table and sends one INSERT
 * for each selected sample. StatementBuilder keeps its text in one buffer that the next insert
 * overwrites, so a statement has to be executed before the next is built.
 */
#include "export/SpreadsheetOutput.h"

#include <cmath>

#include "export/SampleText.h"

std::string FindExcelDriver(std::string_view list) {
    size_t p = 0;
    while (p < list.size() && list[p] != '\0') {
        size_t end = list.find('\0', p);
        // A last name without its zero byte still counts: it runs to the end of the list, and p
        // then steps past the size and ends the loop.
        if (end == std::string_view::npos) {
            end = list.size();
        }
        const std::string_view name = list.substr(p, end - p);
        if (name.find("Excel") != std::string_view::npos) {
            return std::string(name);
        }
        p = end + 1;
    }
    return {};
}

std::string FindExcelDriver() {
    return FindExcelDriver(installedDrivers());
}

std::string formatConnectionString(const std::string& driverName, const std::string& path) {
    return "DRIVER={" + driverName + "};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"" +
           path + "\";DBQ=" + path;
}

std::string_view StatementBuilder::insert(const COleDateTime& time, float pressure,
                                          float temperature) {
    static constexpr std::string_view kHead =
        "INSERT INTO Tolmex (Время,Давление,Температура) VALUES (";
    buffer_.assign(kHead);
    // The eight spare bytes take the two commas and the closing parenthesis.
    char text[kTimeTextMax + 2 * kNumberTextMax + 8];
    char* p = text;
    p += times_.format(time, p);
    if (isNoValue(pressure)) {
        buffer_.append(text, static_cast<size_t>(p - text));
        buffer_.append(",NULL,NULL)");
        return buffer_;
    }
    // A number the workbook cannot hold (minus infinity, or a temperature
    // that is not finite) goes in as an empty cell, not as a broken statement.
    for (const float v : {pressure, temperature}) {
        *p++ = ',';
        if (std::isfinite(v)) {
            p += formatNumberG(v, p);
        } else {
            for (const char c : {'N', 'U', 'L', 'L'}) {
                *p++ = c;
            }
        }
    }
    *p++ = ')';
    buffer_.append(text, static_cast<size_t>(p - text));
    return buffer_;
}

bool WriteSpreadsheet(const std::string& path, const std::string& driverName,
                      const HistorySnapshot& snapshot, const ExportSelection& selection,
                      const WorkbookOptions& options, WriteControl* control) {
    WorkbookConnection db(options);
    if (!db.open(formatConnectionString(driverName, path))) {
        return false;
    }
    // Opening and closing once proves that the workbook can be created while false can still be
    // returned; from the second open on, failures throw.
    db.close();
    if (!db.open(formatConnectionString(driverName, path))) {
        throw DriverError(db.lastError());
    }
    db.executeSql(StatementBuilder::kCreateTable);
    StatementBuilder statements;
    try {
        if (control != nullptr) {
            control->begin(countSelected(snapshot, selection));
        }
        forEachSelected(snapshot, selection, [&](const COleDateTime& t, float p, float temp) {
            db.executeSql(statements.insert(t, p, temp));
            if (control != nullptr) {
                control->row();
            }
        });
        if (control != nullptr) {
            control->check();
        }
    } catch (const WriteCancelled&) {
        // Without this the connection's destructor would write the workbook, as it does when a
        // DriverError passes through.
        db.discard();
        throw;
    }
    db.close();
    return true;
}
