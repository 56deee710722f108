#pragma once

#include <cstdio>
#include <string>

// A PDF's text as Debian's pdftotext (poppler-utils) reads it back, what a
// reader searching or copying from the file gets: its lines as laid out,
// each run of spaces made one, none at their start. Empty when it fails.
inline std::string pdfText(const std::string& path) {
    const std::string command = "pdftotext -layout -enc UTF-8 '" + path + "' - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    if (pclose(pipe) != 0) {
        return {};
    }
    std::string lines;
    for (const char c : text) {
        if (c == ' ' && (lines.empty() || lines.back() == ' ' || lines.back() == '\n' ||
                         lines.back() == '\f')) {
            continue;
        }
        lines += c;
    }
    return lines;
}

// Whether `text` has a line that is exactly `line`.
inline bool hasLine(const std::string& text, const std::string& line) {
    size_t at = 0;
    while ((at = text.find(line, at)) != std::string::npos) {
        // A page begins with a form feed.
        const bool starts = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\f';
        const size_t end = at + line.size();
        const size_t rest = end < text.size() && text[end] == ' ' ? end + 1 : end;
        const bool ends = rest == text.size() || text[rest] == '\n';
        if (starts && ends) {
            return true;
        }
        at = end;
    }
    return false;
}

// What pdfinfo (poppler-utils) says of a PDF's pages: "Pages: 2", "Page
// size: 595 x 842 pts (A4)", one a line. Empty when it fails.
inline std::string pdfInfo(const std::string& path) {
    const std::string command = "pdfinfo '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    return pclose(pipe) == 0 ? text : std::string();
}

// The pixels of a PDF's pages as pdftoppm (poppler-utils) draws them at
// `dpi`, counted by colour: how many are the trend's black, its grid's
// green and its trace's yellow. Zero counts when it fails.
struct PdfColours {
    size_t black = 0;
    size_t green = 0;
    size_t yellow = 0;
};
inline PdfColours pdfColours(const std::string& path, int dpi) {
    PdfColours colours;
    const std::string command =
        "pdftoppm -r " + std::to_string(dpi) + " '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return colours;
    }
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        bytes.append(buffer, n);
    }
    if (pclose(pipe) != 0) {
        return {};
    }
    // One binary PPM after the other: "P6 width height 255", then RGB.
    size_t at = 0;
    while (at < bytes.size()) {
        int width = 0, height = 0, top = 0, used = 0;
        if (std::sscanf(bytes.c_str() + at, "P6 %d %d %d%n", &width, &height, &top, &used) != 3) {
            break;
        }
        at += static_cast<size_t>(used) + 1;
        const size_t end = at + static_cast<size_t>(width) * height * 3;
        for (; at + 2 < end && at + 2 < bytes.size(); at += 3) {
            const auto r = static_cast<unsigned char>(bytes[at]);
            const auto g = static_cast<unsigned char>(bytes[at + 1]);
            const auto b = static_cast<unsigned char>(bytes[at + 2]);
            colours.black += r < 30 && g < 30 && b < 30;
            colours.green += r < 80 && g > 180 && b < 80;
            colours.yellow += r > 150 && g > 150 && b < 80;
        }
        at = end;
    }
    return colours;
}

// The report prints numbers with a decimal comma.
inline std::string commaNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text = buffer;
    text[text.find('.')] = ',';
    return text;
}
