#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The fixed texts of an export's files. They are the program's own words, so
// the program that exports gives them; the writers only put them in place.
struct ExportTexts {
    // The names of the workbook's columns.
    std::string timeColumn;
    std::string pressureColumn;
    std::string temperatureColumn;
    // The text table's header line, its spaces included, without the line end.
    std::string tableHeader;
    // The name of the device column that a table of every device starts with.
    std::string deviceColumn;
    // A device's label: the name of its sheet and its text in the device
    // column. At most 16 characters for any address and serial number.
    std::string (*deviceLabel)(uint8_t address, std::optional<uint16_t> serialNumber) = nullptr;
};
