/*
 * Runs a Python script on a workbook file and parses what it prints into sheets of cell texts for
 * the tests to compare.
 */
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

// A workbook as openpyxl reads it (read_workbook.py): sheets with their rows
// of cell texts.
struct ReadSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
};

struct ReadWorkbook {
    bool ok = false;
    std::string error;
    std::vector<ReadSheet> sheets;
};

inline ReadWorkbook readWorkbook(const std::string& path) {
    ReadWorkbook book;
    // Single quotes keep a path with spaces in one piece, so the path itself must hold none.
    // Python's error output joins the normal one and becomes the error text when the script fails.
    const std::string command = std::string("/usr/bin/python3 '") + EXPORT_TEST_DIR +
                                "/read_workbook.py' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        book.error = "cannot run " + command;
        return book;
    }
    std::string output;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        output.append(buf, n);
    }
    const int status = pclose(pipe);
    if (status != 0) {
        book.error = output;
        return book;
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // "SHEET Адрес 3" opens a sheet named "Адрес 3"; a line without the prefix is a row of the
        // sheet opened last.
        if (line.rfind("SHEET ", 0) == 0) {
            book.sheets.push_back({line.substr(6), {}});
            continue;
        }
        if (book.sheets.empty()) {
            book.error = "row before any sheet: " + line;
            return book;
        }
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, '\t')) {
            cells.push_back(cell);
        }
        book.sheets.back().rows.push_back(cells);
    }
    book.ok = true;
    return book;
}
