/*
 * Simulates one Modbus RTU device: it takes a request frame and returns the reply frame, CRC
 * included, or nothing if the device is silent. answer() passes the request to respond(), which
 * picks a handler by function code, and then applies the set-up's bad CRC or truncation. Handlers
 * refuse a bad request with an exception reply. Writes to the address and baud registers go to
 * pending values, which restart() makes current; an address can also take effect at once.
 * Measurements are computed from the time passed in, not stored.
 */
#include "sim/SimDevice.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "link/Crc16.h"
#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"

namespace {

constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalAddress = 2;
constexpr uint8_t kIllegalValue = 3;
constexpr uint8_t kDeviceFailure = 4;

constexpr uint16_t kFirstInput = kTemperatureRegister;
constexpr uint16_t kInputCount = kMeasurementRegisterCount;

// High byte first: 0x1234 is sent as 0x12, 0x34.
void appendWord(std::vector<uint8_t>& frame, uint16_t value) {
    frame.push_back(static_cast<uint8_t>(value >> 8));
    frame.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Null marks a coil the device does not have, which writeCoil() answers with an illegal address.
const char* coilName(uint16_t coil) {
    switch (coil) {
        case kZeroCalibrationCoil:
            return "zero";
        case kRangeCalibrationCoil:
            return "range";
        case kFactoryCalibrationCoil:
            return "factory";
        default:
            return nullptr;
    }
}

}  // namespace

// The CRC covers what the frame holds at the time of the call, so this must be the last step in
// building it.
void appendCrc(std::vector<uint8_t>& frame) {
    appendWord(frame, crc16(frame.data(), frame.size()));
}

// The high bit marks an exception: a refused function 3 comes back as 0x83. The frame is always 5
// bytes, CRC included.
std::vector<uint8_t> exceptionReply(uint8_t address, uint8_t function, uint8_t code) {
    std::vector<uint8_t> reply{address, static_cast<uint8_t>(function | 0x80), code};
    appendCrc(reply);
    return reply;
}

// The pending address starts equal to the current one, so a restart before any write leaves it
// alone.
SimDevice::SimDevice(DeviceSetup setup)
    : setup_(std::move(setup)), address_(setup_.address), pendingAddress_(setup_.address) {}

// An applied pressure replaces only the pressure; the temperature still comes from
// ownMeasurement().
SimDevice::Measurement SimDevice::measurement(double seconds) const {
    Measurement m = ownMeasurement(seconds);
    if (applied_) {
        // A sensor's own noise: fast, small and bounded, so a mean over a few
        // seconds stays close to what the calibrator applies.
        const double span = std::abs(static_cast<double>(setup_.upper) - setup_.lower);
        // The address serves as the phase, so devices given the same pressure do not show the same
        // noise at the same moment.
        const double noise =
            kAppliedNoise * span * std::sin(2 * std::numbers::pi * seconds / 1.3 + setup_.address);
        m.pressure = static_cast<float>(*applied_ + noise);
    }
    return m;
}

SimDevice::Measurement SimDevice::ownMeasurement(double seconds) const {
    if (setup_.behaviour == Behaviour::Fixed) {
        return {setup_.temperature, setup_.pressure};
    }
    // Two slow waves each, with a phase of the device's own, so that devices
    // on one line do not move in step; the values stay well inside the span
    // and inside 20..25 degrees.
    constexpr double kTwoPi = 2 * std::numbers::pi;
    // Serial 100 at address 2 gives 3 * 0.37 + 2 * 0.11 = 1.33.
    const double phase = (setup_.serial % 97) * 0.37 + setup_.address * 0.11;
    // The smaller limit is the base and the span is absolute, so limits given in reverse order
    // work the same way.
    const double lower = std::min(setup_.lower, setup_.upper);
    const double span = std::abs(static_cast<double>(setup_.upper) - setup_.lower);
    // The amplitudes add up to 0.4, so p stays within 0.1..0.9: for limits 0 and 100 the pressure
    // moves between 10 and 90. The temperature likewise stays within 22.5 ± 2.2.
    const double p = 0.5 + 0.3 * std::sin(kTwoPi * seconds / 97 + phase) +
                     0.1 * std::sin(kTwoPi * seconds / 23 + 2 * phase);
    const double t = 22.5 + 1.8 * std::sin(kTwoPi * seconds / 300 + phase) +
                     0.4 * std::sin(kTwoPi * seconds / 41 + 3 * phase);
    return {static_cast<float>(t), static_cast<float>(lower + span * p)};
}

// The request must be a complete frame with its CRC, since the handlers index into it without
// looking at its length. An empty optional means that no reply is due.
std::optional<std::vector<uint8_t>> SimDevice::answer(std::span<const uint8_t> request,
                                                      double seconds, const SimLog& log) {
    if (setup_.behaviour == Behaviour::Silent) {
        return std::nullopt;
    }
    // An Exception device never reaches respond(), so writes sent to it change nothing and log
    // nothing.
    std::vector<uint8_t> reply = setup_.behaviour == Behaviour::Exception
                                     ? exceptionReply(request[0], request[1], kDeviceFailure)
                                     : respond(request, seconds, log);
    if (setup_.behaviour == Behaviour::BadCrc) {
        // XOR with a non-zero value always changes the byte, so the CRC no longer matches the
        // frame.
        reply.back() ^= 0x5A;
    }
    // Comes last, so the cut applies to the finished frame and may take the CRC with it. A limit
    // of 0 gives an empty reply, which is not the same as no reply.
    if (setup_.truncate && reply.size() > *setup_.truncate) {
        reply.resize(*setup_.truncate);
    }
    return reply;
}

void SimDevice::restart(const SimLog& log) {
    // Logged before the assignment, while the old address is still known. An address that took
    // effect at once already equals the pending one and is not logged again.
    if (pendingAddress_ != address_) {
        log.line("ADDRESS " + std::to_string(address_) + " -> " + std::to_string(pendingAddress_));
    }
    address_ = pendingAddress_;
    if (pendingBaudCode_ != baudCode_) {
        // address_ is already the new one here, so the line names the device as it is after the
        // restart.
        log.line("BAUD " + std::to_string(address_) + " code " + std::to_string(pendingBaudCode_));
    }
    baudCode_ = pendingBaudCode_;
}

std::vector<uint8_t> SimDevice::respond(std::span<const uint8_t> request, double seconds,
                                        const SimLog& log) {
    switch (request[1]) {
        case kReadHoldingRegisters:
            return readHolding(request);
        case kReadInputRegisters:
            return readInput(request, seconds);
        case kWriteSingleCoil:
            return writeCoil(request, log);
        case kWriteMultipleRegisters:
            return writeRegisters(request, log);
        case kReportServerId:
            return reportId(request);
        default:
            return exceptionReply(request[0], request[1], kIllegalFunction);
    }
}

std::optional<uint16_t> SimDevice::holdingRegister(uint16_t reg) const {
    switch (reg) {
        case kLowerLimitRegister:
            return setup_.lower;
        case kUpperLimitRegister:
            return setup_.upper;
        case kSerialNumberRegister:
            return setup_.serial;
        case kModelRegister:
            return setup_.model;
        case kBaudCodeRegister:
            return baudCode_;
        case kDeviceAddressRegister:
            // The address in force, not the pending one: after a pending write a read still shows
            // the old value until restart().
            return address_;
        default:
            return std::nullopt;
    }
}

std::vector<uint8_t> SimDevice::readHolding(std::span<const uint8_t> request) const {
    const uint16_t start = WordAt(request, 2);
    const uint16_t count = WordAt(request, 4);
    // 125 registers make 250 data bytes, which still fit the one-byte count in the reply.
    if (count == 0 || count > 125) {
        return exceptionReply(request[0], request[1], kIllegalValue);
    }
    std::vector<uint8_t> reply{request[0], request[1], static_cast<uint8_t>(2 * count)};
    // The counter is wider than a register number. For a range ending at 65535 the bound is 65536,
    // which a 16-bit counter could never reach, so the loop would not end.
    for (uint32_t reg = start; reg < uint32_t{start} + count; ++reg) {
        const std::optional<uint16_t> value = holdingRegister(static_cast<uint16_t>(reg));
        // One unknown register refuses the whole read, and the part built so far is dropped.
        if (!value) {
            return exceptionReply(request[0], request[1], kIllegalAddress);
        }
        appendWord(reply, *value);
    }
    appendCrc(reply);
    return reply;
}

std::vector<uint8_t> SimDevice::readInput(std::span<const uint8_t> request, double seconds) const {
    const uint16_t start = WordAt(request, 2);
    const uint16_t count = WordAt(request, 4);
    if (count == 0 || count > 125) {
        return exceptionReply(request[0], request[1], kIllegalValue);
    }
    // The sum is one past the last register asked for, so it may equal the end of the block but
    // not exceed it. It is taken in 32 bits so that a high start cannot wrap round into range.
    if (start < kFirstInput || uint32_t{start} + count > kFirstInput + kInputCount) {
        return exceptionReply(request[0], request[1], kIllegalAddress);
    }
    // A float spans two registers, the lower-numbered one its low-order half.
    const Measurement m = measurement(seconds);
    const std::array<uint16_t, 2> t = FloatToRegisters(m.temperature);
    const std::array<uint16_t, 2> p = FloatToRegisters(m.pressure);
    const uint16_t registers[kInputCount] = {t[0], t[1], p[0], p[1]};
    std::vector<uint8_t> reply{request[0], request[1], static_cast<uint8_t>(2 * count)};
    for (uint16_t k = 0; k < count; ++k) {
        // Reading 2 registers from kFirstInput + 2 takes entries 2 and 3, the pressure.
        appendWord(reply, registers[start - kFirstInput + k]);
    }
    appendCrc(reply);
    return reply;
}

std::vector<uint8_t> SimDevice::writeCoil(std::span<const uint8_t> request,
                                          const SimLog& log) const {
    const uint16_t coil = WordAt(request, 2);
    const uint16_t value = WordAt(request, 4);
    const char* name = coilName(coil);
    if (!name) {
        return exceptionReply(request[0], request[1], kIllegalAddress);
    }
    // Modbus allows just these two values for a single coil, on and off. Off is accepted and
    // echoed but starts no calibration, so nothing is logged.
    if (value != 0xFF00 && value != 0x0000) {
        return exceptionReply(request[0], request[1], kIllegalValue);
    }
    if (value == 0xFF00) {
        log.line("CALIBRATE " + std::to_string(address_) + " " + name);
    }
    // The echo leaves out the request's two CRC bytes; a fresh CRC is added once the body is
    // final.
    std::vector<uint8_t> reply(request.begin(), request.end() - 2);
    if (setup_.behaviour == Behaviour::EchoBad) {
        // Well formed, good CRC, but not the echo the master waits for.
        reply[4] ^= 0xFF;
    }
    appendCrc(reply);
    return reply;
}

std::vector<uint8_t> SimDevice::writeRegisters(std::span<const uint8_t> request,
                                               const SimLog& log) {
    const uint16_t start = WordAt(request, 2);
    const uint16_t count = WordAt(request, 4);
    // Byte 6 is the request's own count of data bytes and must agree with the register count: 2
    // registers need 4.
    if (count == 0 || count > 123 || request[6] != 2 * count) {
        return exceptionReply(request[0], request[1], kIllegalValue);
    }
    // Both checking loops run before anything is stored, so a refused request leaves the device
    // unchanged even if only its last register is wrong.
    for (uint32_t reg = start; reg < uint32_t{start} + count; ++reg) {
        if (reg != kDeviceAddressRegister && reg != kBaudCodeRegister) {
            return exceptionReply(request[0], request[1], kIllegalAddress);
        }
    }
    for (uint16_t k = 0; k < count; ++k) {
        const uint16_t reg = static_cast<uint16_t>(start + k);
        // Values start at byte 7, two bytes each: the second one (k = 1) is at bytes 9 and 10.
        const uint16_t value = WordAt(request, 7 + 2 * k);
        if (reg == kDeviceAddressRegister && (value < 1 || value > 247)) {
            return exceptionReply(request[0], request[1], kIllegalValue);
        }
    }
    // Kept because address_ may change inside the loop, while the log lines should name the device
    // as the master addressed it.
    const uint8_t oldAddress = address_;
    for (uint16_t k = 0; k < count; ++k) {
        const uint16_t reg = static_cast<uint16_t>(start + k);
        const uint16_t value = WordAt(request, 7 + 2 * k);
        const bool immediate = setup_.readdress == Readdress::Immediate;
        if (reg == kDeviceAddressRegister) {
            pendingAddress_ = static_cast<uint8_t>(value);
            if (immediate) {
                address_ = pendingAddress_;
            }
            log.line("ADDRESS " + std::to_string(oldAddress) + " -> " + std::to_string(value) +
                     (immediate ? "" : " (pending)"));
        } else {
            // A baud code waits for restart() even when addresses take effect at once.
            pendingBaudCode_ = value;
            log.line("BAUD " + std::to_string(oldAddress) + " code " + std::to_string(value) +
                     " (pending)");
        }
    }
    // The reply repeats address, function, start and count. The address comes from the request, so
    // the master gets its answer from the address it asked, even if that has just changed.
    std::vector<uint8_t> reply(request.begin(), request.begin() + 6);
    appendCrc(reply);
    return reply;
}

std::vector<uint8_t> SimDevice::reportId(std::span<const uint8_t> request) const {
    std::vector<uint8_t> reply;
    // The 5 bytes beside the text are address, function, byte count and the two of the CRC: a
    // 10-character id makes a 15-byte frame.
    reply.reserve(setup_.id.size() + 5);
    reply.push_back(request[0]);
    reply.push_back(request[1]);
    reply.push_back(static_cast<uint8_t>(setup_.id.size()));
    for (const char c : setup_.id) {
        reply.push_back(static_cast<uint8_t>(c));
    }
    appendCrc(reply);
    return reply;
}
