#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/SerialPort.h"
#include "report/ReportContent.h"

// A report as its reader sees it, in Russian: sections of captioned tables.
// The PDF prints them, the workbook puts each section on a sheet of its
// own, so both hold the same words and numbers.

struct ReportCell {
    std::string text;
    std::optional<double> number;  // the value behind the text, for the workbook
};

struct ReportTable {
    std::string caption;              // above the table; may be empty
    std::vector<std::string> header;  // empty: rows of name and value
    std::vector<std::vector<ReportCell>> rows;
    std::string note;  // below it, such as a run's verdict
};

struct ReportSection {
    std::string title;      // and the name of its sheet
    std::string sheetName;  // short, within a sheet name's 31 characters
    std::vector<ReportTable> tables;
    std::string empty;  // said instead of the tables when there are none
};

struct ReportDocument {
    std::string title;     // "Протокол наладки датчика"
    std::string subtitle;  // the device and the window
    std::vector<ReportSection> sections;
    // The chart comes after this many sections.
    size_t chartAfter = 0;
    std::string chartTitle;
    // The blank lines for names, dates and signatures.
    std::vector<std::string> signatures;
};

extern const char* const kNoEventsText;

ReportDocument reportDocument(const ReportContent& content);

// A number as the report prints it: `decimals` places, a decimal comma.
std::string reportNumber(double value, int decimals);
// A UTC instant as local "dd.mm.yyyy hh:mm:ss".
std::string reportTime(int64_t utcSeconds);

// A line's settings as the report names them: "9600 бит/с, 8N1".
std::string reportLineSettings(const LineSettings& line);
