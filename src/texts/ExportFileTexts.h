#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "sheets/ExportTexts.h"
#include "sheets/TextTable.h"
#include "sheets/WorkbookDriver.h"
#include "sheets/WorkbookFile.h"

// The words of the export files that the window and vornctl write, and of
// what goes wrong while they are written.

// The column names "Время", "Давление", "Температура", the text table's
// header, its device column "Датчик" and DeviceLabel().
const ExportTexts& ExportFileTexts();

// "Адрес 17 N12345", or "Адрес 17" when the serial number is not known.
std::string DeviceLabel(uint8_t address, std::optional<uint16_t> serialNumber);

// What went wrong with the workbook, in one line; empty for no error.
std::string WorkbookErrorText(const WorkbookError& error);

// A failed export to a workbook as the error box shows it: the driver's name,
// the workbook's error and the path when it came at the end.
std::string DriverErrorText(const DriverError& error);

// Why a text table was not written: the system's words, or the code page's
// lack; empty when nothing failed.
QString TextTableFailureText(const TextTableResult& result);
