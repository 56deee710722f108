#pragma once

#include <QString>

#include <vector>

#include "sheets/ExportSelection.h"
#include "sheets/ExportTexts.h"
#include "sheets/SampleWindow.h"
#include "sheets/WriteControl.h"

// The text export file: the header line of the texts given and one line per
// selected sample, in code page 1251, every line ended by CR LF:
//   " | '05.03.2012 14:07:33'|   101.33  |  23.4"
// Numbers as "%g" prints them on the original platform (3.4e+038 for a gap).

struct TextTableResult {
    enum class Status { Written, NotCreated, WriteFailed, Cancelled };
    // Why it was not created or not written in full.
    enum class Failure {
        None,
        CodePage,  // a header text has no form in code page 1251
        File,      // the file refused; `reason` holds the system's words
    };
    Status status = Status::Written;
    Failure failure = Failure::None;
    QString reason;
};

// Creates or empties the file at path and writes the table into it. A file
// that a write fails on keeps what was written before. With a control, a
// cancel removes the file and answers Cancelled.
TextTableResult WriteTextTable(const QString& path, const HistorySnapshot& snapshot,
                               const ExportSelection& selection, const ExportTexts& texts,
                               WriteControl* control = nullptr);

// The same table for every device, one after the other in the order given,
// with a device column first: the header starts with the column's name and
// each line with " | " and the device's label, padded to 16 characters,
// before the line of the table above. A device whose load fails gives no
// lines.
TextTableResult WriteAllDevicesText(const QString& path, const std::vector<DeviceToExport>& devices,
                                    const SampleWindow& window, const ExportTexts& texts,
                                    WriteControl* control = nullptr);
