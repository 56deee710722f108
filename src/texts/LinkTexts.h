#pragma once

#include <string>

#include "link/LineAddress.h"
#include "link/LineOutcome.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"

// The words the window and vornctl show for what the link reports.

// How a poll went: "Нет ошибок", "Ошибка CRC", "Нет ответа" (also for an
// exception reply and another device's frame, as the measurement's read
// tells them), "опрос реже" for a device backed off, "Порт потерян", and
// what a Modbus TCP gateway said for the device: "Шлюз: нет пути к датчику",
// "Шлюз: датчик не ответил".
std::string LineOutcomeText(LineOutcome outcome);

// An identification request (function 17) answered with exception `code`:
// for 01 that the gateway or the device does not take the request at all.
std::string ProbeRefusalText(uint8_t code);

// The failure of a step of opening a port: "Ошибка открытия порта!" and the
// three others of the settings, the time-outs and the purge.
std::string PortStepText(PortStep step);

// Why a port could not be opened, in one line; empty for None.
std::string OpenFailureText(OpenFailure reason);

// What is wrong with a line's address, in one line.
std::string AddressFaultText(AddressFault fault);

// The question asked before a calibration of `kind`; empty for an unknown kind.
std::string CalibrationQuestion(CalibrationKind kind);
