/*
 * Supplies the wording for exported files and for the errors met while writing them. The column
 * titles and the device label function are handed over together in one shared ExportTexts.
 * Workbook errors are worded in two layers: WorkbookErrorText() describes the error, and
 * DriverErrorText() puts the driver's prefix before it and the path after it.
 */
#include "texts/ExportFileTexts.h"

const ExportTexts& ExportFileTexts() {
    // Built on the first call and shared by all later ones, so the returned reference stays valid
    // while the program runs. The members are filled by position, so their order must follow
    // ExportTexts.
    static const ExportTexts texts{
        "Время",  "Давление",   "Температура", "Дата      Время      Давление   Температура  ",
        "Датчик", &DeviceLabel,
    };
    return texts;
}

std::string DeviceLabel(uint8_t address, std::optional<uint16_t> serialNumber) {
    std::string label = "Адрес " + std::to_string(address);
    // Tests for presence, not value, so a serial number of 0 is still printed. Address 5 with
    // serial 1234 gives "Адрес 5 N1234".
    if (serialNumber) {
        label += " N" + std::to_string(*serialNumber);
    }
    return label;
}

std::string WorkbookErrorText(const WorkbookError& error) {
    // The colon belongs to the detail, so a message without one does not end in a stray ": ".
    const std::string detail = error.detail.empty() ? std::string() : ": " + error.detail;
    switch (error.kind) {
        case WorkbookError::Kind::None:
            return {};
        case WorkbookError::Kind::ColumnCount:
            return "недопустимое число столбцов";
        case WorkbookError::Kind::SheetName:
            return "недопустимое имя листа «" + error.subject + "»" + detail;
        case WorkbookError::Kind::AddSheet:
            return "не удалось добавить лист «" + error.subject + "»";
        case WorkbookError::Kind::ColumnNames:
            return "не удалось записать имена столбцов" + detail;
        case WorkbookError::Kind::RowsFile:
            return "не удалось записать строки во временный файл в папке " + error.subject + detail;
        case WorkbookError::Kind::Closed:
            return "книга уже закрыта";
        case WorkbookError::Kind::Row:
            return "не удалось записать строку" + detail;
        case WorkbookError::Kind::Write:
            return "не удалось записать книгу" + detail;
    }
    return "не удалось записать книгу" + detail;
}

std::string DriverErrorText(const DriverError& error) {
    std::string text = "Драйвер книг Excel: " + WorkbookErrorText(error.error());
    // The path is added only when known: a Closed error for a.xlsx ends in "книга уже закрыта
    // (a.xlsx)".
    if (!error.path().empty()) {
        text += " (" + error.path() + ")";
    }
    return text;
}

QString TextTableFailureText(const TextTableResult& result) {
    switch (result.failure) {
        case TextTableResult::Failure::None:
            return {};
        case TextTableResult::Failure::CodePage:
            return QStringLiteral("нет преобразования в кодовую страницу 1251");
        // A file failure has no fixed wording; the reason stored in the result is returned
        // unchanged.
        case TextTableResult::Failure::File:
            break;
    }
    return result.reason;
}
