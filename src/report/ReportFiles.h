#pragma once

#include <string>

#include "report/ReportContent.h"

// The report as a file: a PDF (".pdf") or a workbook (".xlsx"), by the
// name's ending. Written under a temporary name in the same folder and
// renamed once whole, so a failure leaves no file and no part of one (nor
// an earlier file of that name spoiled).

enum class ReportFormat { Pdf, Workbook, Unknown };
ReportFormat reportFormatOf(const std::string& path);

struct ReportWriteResult {
    bool written = false;
    std::string error;  // why not, in the system's or the library's words
};

// A PDF needs a QGuiApplication.
ReportWriteResult writeReportFile(const ReportContent& content, const std::string& path);
ReportWriteResult writeReportPdf(const ReportContent& content, const std::string& path);
ReportWriteResult writeReportWorkbook(const ReportContent& content, const std::string& path);
