#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "line/DeviceCommands.h"
#include "recording/DeviceEvents.h"

// A configuration command as its device's trail keeps it.

// The trail's word for how a command ended (EventOutcome).
const char* commandOutcomeWord(CommandOutcome outcome);

// Done, or taken to be in effect after a restart.
bool commandSucceeded(CommandOutcome outcome);

DeviceEventKind calibrationEventKind(CalibrationKind kind);

// An event of `kind` by `program`, stamped now, with the outcome, the
// device's address and serial number; from/to and the readings are the
// caller's.
DeviceEvent commandEvent(DeviceEventKind kind, const std::string& program, CommandOutcome outcome,
                         uint8_t address, std::optional<uint16_t> serial);
