// The words of the export files and of what goes wrong while they are written.

#include <gtest/gtest.h>

#include "texts/ExportFileTexts.h"

namespace {

// Compares the column names letter by letter, so a changed caption shows up here before it changes
// the files.
TEST(ExportFileTexts, TheFilesFixedTexts) {
    const ExportTexts& texts = ExportFileTexts();
    EXPECT_EQ(texts.timeColumn, "Время");
    EXPECT_EQ(texts.pressureColumn, "Давление");
    EXPECT_EQ(texts.temperatureColumn, "Температура");
    // The padding counts, including the two spaces at the end: the columns are 10, 11, 11 and 13
    // characters wide, 45 in all. Trimming the text would break the match.
    EXPECT_EQ(texts.tableHeader, "Дата      Время      Давление   Температура  ");
    EXPECT_EQ(texts.deviceColumn, "Датчик");
    // Compares function addresses: the table must hold DeviceLabel itself, whose output the next
    // test checks.
    EXPECT_EQ(texts.deviceLabel, &DeviceLabel);
}

// A serial number of 0 is still a known number and prints as N0; only std::nullopt drops the N
// part. 65535 is the largest 16-bit value.
TEST(DeviceLabel, NamesTheAddressAndTheSerialNumberWhenKnown) {
    EXPECT_EQ(DeviceLabel(17, 12345), "Адрес 17 N12345");
    EXPECT_EQ(DeviceLabel(247, 0), "Адрес 247 N0");
    EXPECT_EQ(DeviceLabel(3, std::nullopt), "Адрес 3");
    EXPECT_EQ(DeviceLabel(247, 65535), "Адрес 247 N65535");
}

using Kind = WorkbookError::Kind;

// Each error holds a kind, a subject such as a sheet or folder, and a detail in the library's or
// system's words. The rows fill only the parts their text uses: AddSheet shows the sheet alone,
// Row the detail alone, SheetName both. None must give an empty text.
TEST(ExportFileTexts, EachWorkbookErrorHasItsText) {
    const std::pair<WorkbookError, const char*> rows[] = {
        {{Kind::None, {}, {}}, ""},
        {{Kind::ColumnCount, {}, {}}, "недопустимое число столбцов"},
        {{Kind::SheetName, "Адрес 1", "Worksheet name is too long."},
         "недопустимое имя листа «Адрес 1»: Worksheet name is too long."},
        {{Kind::AddSheet, "Адрес 2 N5", {}}, "не удалось добавить лист «Адрес 2 N5»"},
        {{Kind::ColumnNames, {}, "Memory error."},
         "не удалось записать имена столбцов: Memory error."},
        {{Kind::RowsFile, "/home/user", "No space left on device"},
         "не удалось записать строки во временный файл в папке /home/user: No space left on "
         "device"},
        {{Kind::Closed, {}, {}}, "книга уже закрыта"},
        {{Kind::Row, {}, "Parameter is NULL."}, "не удалось записать строку: Parameter is NULL."},
        {{Kind::Write, {}, "Error creating output xlsx file."},
         "не удалось записать книгу: Error creating output xlsx file."},
    };
    // The kind is printed as a number on failure, since several texts differ only in a few words.
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(WorkbookErrorText(error), text) << static_cast<int>(error.kind);
    }
}

// The workbook text gets the driver's name in front and the path in brackets behind. The first row
// has no path and must show no empty brackets.
TEST(ExportFileTexts, ADriverErrorNamesTheDriverAndThePathAtTheEnd) {
    const std::pair<DriverError, const char*> rows[] = {
        {DriverError({Kind::Row, {}, "Parameter is NULL."}),
         "Драйвер книг Excel: не удалось записать строку: Parameter is NULL."},
        {DriverError({Kind::Write, {}, "Error creating output xlsx file."}, "/tmp/a.xlsx"),
         "Драйвер книг Excel: не удалось записать книгу: Error creating output xlsx file. "
         "(/tmp/a.xlsx)"},
        {DriverError({Kind::RowsFile, "/tmp", "Disk quota exceeded"}, "/tmp/b.xlsx"),
         "Драйвер книг Excel: не удалось записать строки во временный файл в папке /tmp: Disk "
         "quota exceeded (/tmp/b.xlsx)"},
    };
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(DriverErrorText(error), text);
        // Logs get the library's words only.
        EXPECT_EQ(std::string(error.what()), "workbook driver: " + error.error().detail);
    }
}

// A File failure passes the system's message through unchanged, whether the file was not created
// or broke off while being written. CodePage has no system message, so the text supplies its own
// words. Written gives an empty text.
TEST(ExportFileTexts, ATextTableFailureIsTheSystemsWordsOrTheCodePage) {
    using Failure = TextTableResult::Failure;
    using Status = TextTableResult::Status;
    const std::pair<TextTableResult, const char*> rows[] = {
        {{Status::Written, Failure::None, {}}, ""},
        {{Status::NotCreated, Failure::CodePage, {}}, "нет преобразования в кодовую страницу 1251"},
        {{Status::NotCreated, Failure::File, QStringLiteral("Permission denied")},
         "Permission denied"},
        {{Status::WriteFailed, Failure::File, QStringLiteral("No space left on device")},
         "No space left on device"},
    };
    for (const auto& [result, text] : rows) {
        EXPECT_EQ(TextTableFailureText(result).toStdString(), text);
    }
}

}  // namespace
