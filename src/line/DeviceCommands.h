#pragma once

#include <cstdint>
#include <string>

#include "line/LineOwner.h"
#include "link/Transactions.h"

// The commands that change a device: a new address, a new baud rate, the
// calibrations. The window and vornctl both run them on the line they hold,
// and each words the outcome its own way.

// How a command ended.
enum class CommandOutcome {
    Done,          // the device took it and says so
    AfterRestart,  // taken, in effect once the device is switched off and on
    AddressTaken,  // another device answers at the new address
    NoAnswer,      // the device did not answer (the write failed every time)
    Damaged,       // only damaged replies came back
    NotSupported,  // not for this model
    PortLost,      // the port went away meanwhile
};

// Models whose number ends in the decimal digit 8 have the calibrations and
// the baud-rate change.
constexpr bool hasCalibrations(uint16_t model) {
    return model % 10 == 8;
}

// Probes `address` with the device probe, again while the reply is damaged,
// `maxProbes` probes in all at most; no answer is not repeated. `probes`,
// when given, gets the number of probes sent. The result is the last
// probe's.
ProbeResult probeRepeated(SerialPort& port, uint8_t address, int maxProbes, int* probes = nullptr);

// Probes of a new address, and writes of an address or a baud code, before
// giving up.
inline constexpr int kAddressProbes = 5;
inline constexpr int kWriteAttempts = 5;

// The new address probed (free only when nothing answers there), the
// write, and the new address probed again: Done when the device answers
// there at once (`identification` then holds its text), AfterRestart when
// it does not yet, Damaged when only damaged replies come.
struct AddressChange {
    CommandOutcome outcome = CommandOutcome::NoAnswer;
    std::string identification;
};
AddressChange changeDeviceAddress(LineAccess& line, uint8_t address, uint8_t newAddress);

// Whether the device's baud rate can be changed: Done when its model allows
// it, NotSupported when not, NoAnswer when the model cannot be read.
CommandOutcome checkBaudChange(LineAccess& line, uint8_t address);

// Writes the baud code (BaudCodeFor) until the device accepts it:
// AfterRestart, or NoAnswer after every attempt failed.
CommandOutcome changeDeviceBaud(LineAccess& line, uint8_t address, uint8_t code);

// Sends the calibration until the device echoes it: Done, or NoAnswer.
CommandOutcome calibrateDevice(LineAccess& line, uint8_t address, CalibrationKind kind);
