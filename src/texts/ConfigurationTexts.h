#pragma once

#include <cstdint>
#include <string>

#include "line/DeviceCommands.h"

// The words of the commands that change a device, for the window's boxes
// and for vornctl.

// The caption of the window's boxes.
inline constexpr const char* kDeviceCaption = "Датчик Ворн";

// The window's boxes before a command can start.
inline constexpr const char* kNoPortOrDeviceText = "Откройте порт и выберите датчик";
inline constexpr const char* kNoPortOrDeviceCaption = "ДАтчик Ворн";
inline constexpr const char* kPortNotOpenText = "Порт не открыт";
inline constexpr const char* kPortNotOpenCaption = "датчик Ворн";
inline constexpr const char* kNoDeviceText = "Устройство не выбрано!";

// How an address change ended; empty when nothing is said (only damaged
// replies at the new address).
std::string AddressChangeText(CommandOutcome outcome);

// How a baud-rate change ended, the model check included (NotSupported).
std::string BaudChangeText(CommandOutcome outcome);

// How a calibration ended. The window says nothing; vornctl says this.
std::string CalibrationOutcomeText(CalibrationKind kind, CommandOutcome outcome);

// The questions vornctl asks before an address or a rate is written; the
// window's dialogs ask them by being confirmed.
std::string AddressChangeQuestion(uint8_t address, uint8_t newAddress);
std::string BaudChangeQuestion(uint8_t address, uint32_t rate);
