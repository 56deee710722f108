#pragma once

#include <string>

#include "link/LineAddress.h"
#include "link/LineOutcome.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"

// The words the window and vornctl show for what the link reports.

// How a poll went: "Нет ошибок", "Ошибка CRC", "Нет ответа" (also for an
// exception reply and another device's frame, as the measurement's read
// tells them), "опрос реже" for a device backed off, "Порт потерян".
std::string LineOutcomeText(LineOutcome outcome);

// The failure of a step of opening a port: "Ошибка открытия порта!" and the
// three others of the settings, the time-outs and the purge.
std::string PortStepText(PortStep step);

// Why a port could not be opened, in one line; empty for None.
std::string OpenFailureText(OpenFailure reason);

// What is wrong with a line's address, in one line.
std::string AddressFaultText(AddressFault fault);

// The question asked before a calibration of `kind`; empty for an unknown kind.
std::string CalibrationQuestion(CalibrationKind kind);
