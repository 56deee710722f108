/*
 * Carries out the commands that change a device, as blocking exchanges on the line the caller
 * holds. Writes are repeated a limited number of times, and the result becomes a CommandOutcome.
 * When a write, a model read or a calibration fails, the port is looked at as well, so a port that
 * went away is not taken for a silent device.
 */
#include "line/DeviceCommands.h"

#include <functional>

namespace {

// Runs `write` until it returns 0, kWriteAttempts times in all at most.
bool writeRepeated(const std::function<int()>& write) {
    // Zero is success; any other return counts as a failed attempt.
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (write() == 0) {
            return true;
        }
    }
    return false;
}

// A failure is the port's when the port went away under it.
CommandOutcome failureOn(const LineAccess& line, CommandOutcome outcome) {
    return line.port()->lost() ? CommandOutcome::PortLost : outcome;
}

}  // namespace

ProbeResult probeRepeated(SerialPort& port, uint8_t address, int maxProbes, int* probes) {
    ProbeResult result;
    int sent = 0;
    // At least one probe is sent, even for a maxProbes of 0. With 5 allowed, two damaged replies
    // and then a good one make 3 probes, and the good one is returned.
    do {
        result = ProbeDevice(port, address);
        ++sent;
    } while (result.outcome == ProbeResult::Outcome::Damaged && sent < maxProbes);
    if (probes) {
        *probes = sent;
    }
    return result;
}

AddressChange changeDeviceAddress(LineAccess& line, uint8_t address, uint8_t newAddress) {
    SerialPort& port = *line.port();
    DeviceContext device = line.context(address);
    const ProbeResult before = probeRepeated(port, newAddress, kAddressProbes);
    // Damaged replies mean something is there: writing onto that address
    // would put two devices on one address.
    if (before.outcome != ProbeResult::Outcome::NoAnswer) {
        return {CommandOutcome::AddressTaken, {}};
    }
    // A lost port gives no answer either, so the silence means a free address only while the port
    // is still there.
    if (port.lost()) {
        return {CommandOutcome::PortLost, {}};
    }
    // `device` still carries the old address, the one the device listens on when the write is
    // sent.
    if (!writeRepeated([&] { return WriteDeviceAddress(device, newAddress); })) {
        return {failureOn(line, CommandOutcome::NoAnswer), {}};
    }
    // The write was accepted, so silence at the new address now means the change waits for a
    // restart.
    const ProbeResult after = probeRepeated(port, newAddress, kAddressProbes);
    switch (after.outcome) {
        case ProbeResult::Outcome::NoAnswer:
            return {CommandOutcome::AfterRestart, {}};
        case ProbeResult::Outcome::Damaged:
            return {CommandOutcome::Damaged, {}};
        case ProbeResult::Outcome::Identified:
            break;
    }
    return {CommandOutcome::Done, after.text};
}

CommandOutcome checkBaudChange(LineAccess& line, uint8_t address) {
    DeviceContext context = line.context(address);
    // kModelFailure is a mark, not a model, and has to be sorted out before the last digit is
    // looked at.
    const uint16_t model = ReadModel(context);
    if (model == kModelFailure) {
        return failureOn(line, CommandOutcome::NoAnswer);
    }
    return hasCalibrations(model) ? CommandOutcome::Done : CommandOutcome::NotSupported;
}

CommandOutcome changeDeviceBaud(LineAccess& line, uint8_t address, uint8_t code) {
    DeviceContext context = line.context(address);
    // An accepted code is not checked by a probe; the outcome says that it waits for a restart.
    if (!writeRepeated([&] { return WriteBaudCode(context, code); })) {
        return failureOn(line, CommandOutcome::NoAnswer);
    }
    return CommandOutcome::AfterRestart;
}

CommandOutcome calibrateDevice(LineAccess& line, uint8_t address, CalibrationKind kind) {
    DeviceContext context = line.context(address);
    // The callback agrees every time without asking anyone, so the outcome rests on `echoed`
    // alone, which stays false unless the device's echo came.
    bool echoed = false;
    Calibrate(
        kind, context, [](CalibrationKind) { return true; }, &echoed);
    return echoed ? CommandOutcome::Done : failureOn(line, CommandOutcome::NoAnswer);
}
