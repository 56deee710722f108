#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/DeviceSetup.h"
#include "sim/SimLog.h"

// One simulated transmitter: its register map, its behaviour and the address
// and baud code it has and has been given.
class SimDevice {
  public:
    explicit SimDevice(DeviceSetup setup);

    // The address it answers at now.
    uint8_t address() const { return address_; }
    const DeviceSetup& setup() const { return setup_; }
    std::chrono::milliseconds delay() const { return std::chrono::milliseconds(setup_.delayMs); }
    // The baud code in use, and the one written last (in use after a restart).
    uint16_t baudCode() const { return baudCode_; }
    uint16_t pendingBaudCode() const { return pendingBaudCode_; }

    struct Measurement {
        float temperature;  // degrees Celsius
        float pressure;     // kPa
    };
    // The values at `seconds` after the line started.
    Measurement measurement(double seconds) const;

    // The reply to `request` (whole, good CRC, addressed to this device), or
    // nothing when the device keeps silent.
    std::optional<std::vector<uint8_t>> answer(std::span<const uint8_t> request, double seconds,
                                               const SimLog& log);

    // Power off and on: an address or baud code written earlier takes effect.
    void restart(const SimLog& log);

    // From now on every reply carries `fault` (Fault::None: none).
    void setFault(Fault fault) { setup_.fault = fault; }
    // Another transmitter in its place: only the serial number tells.
    void setSerial(uint16_t serial) { setup_.serial = serial; }
    // A calibrator's pressure on the device from now on, in kPa (read with a
    // little noise, within kAppliedNoise of the span); none: its own values.
    void applyPressure(std::optional<float> kPa) { applied_ = kPa; }
    static constexpr double kAppliedNoise = 0.0001;

  private:
    Measurement ownMeasurement(double seconds) const;
    std::vector<uint8_t> respond(std::span<const uint8_t> request, double seconds,
                                 const SimLog& log);
    std::vector<uint8_t> readHolding(std::span<const uint8_t> request) const;
    std::vector<uint8_t> readInput(std::span<const uint8_t> request, double seconds) const;
    std::vector<uint8_t> writeCoil(std::span<const uint8_t> request, const SimLog& log) const;
    std::vector<uint8_t> writeRegisters(std::span<const uint8_t> request, const SimLog& log);
    std::vector<uint8_t> reportId(std::span<const uint8_t> request) const;
    std::optional<uint16_t> holdingRegister(uint16_t reg) const;

    DeviceSetup setup_;
    uint8_t address_;
    uint8_t pendingAddress_;
    uint16_t baudCode_ = 3;  // 9600 bit/s
    uint16_t pendingBaudCode_ = 3;
    std::optional<float> applied_;
};

// Appends the CRC of everything in `frame`, high-order half of crc16 first.
void appendCrc(std::vector<uint8_t>& frame);
// address, function | 0x80, code, CRC.
std::vector<uint8_t> exceptionReply(uint8_t address, uint8_t function, uint8_t code);
