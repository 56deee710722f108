#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/DeviceSetup.h"
#include "sim/SimDevice.h"
#include "sim/SimLog.h"

// The devices of one line: hands each request to the device at its address.
class SimLine {
  public:
    struct Reply {
        std::vector<uint8_t> bytes;
        std::chrono::milliseconds delay{0};
        Fault fault = Fault::None;  // of the device that answered
    };

    // `lineBaud` is the rate of every device that names no rate of its own.
    SimLine(std::vector<DeviceSetup> setups, const SimLog& log, uint32_t lineBaud = 9600);

    // The reply to a request with a good CRC, or nothing: no device has the
    // address (or it is the broadcast address 0), or the device keeps silent.
    // Two devices at one address garble each other's reply.
    // A device hears the request only when `lineRate` (the client's side of
    // the line; 0 unknown) is its rate, as a real one hears only noise at
    // any other.
    std::optional<Reply> handle(std::span<const uint8_t> request, double seconds,
                                uint32_t lineRate = 0);

    // Restarts the device now at `address`, or every device when none is
    // given, and logs "RESTART <n> <address|all>" with the running count n of
    // restart commands. False when no device has the address.
    bool restart(std::optional<uint8_t> address);

    // Puts `fault` on every later reply of the device now at `address`, and
    // logs "FAULTS <address> <fault>". False when no device has the address.
    bool setFault(uint8_t address, Fault fault);

    // The device now at `address` is swapped for one with serial number
    // `serial`, and logs "SERIAL <address> <serial>". False when no device
    // has the address.
    bool setSerial(uint8_t address, uint16_t serial);

    // The device now at `address` reads `kPa` from now on (none: its own
    // values again), and logs "PRESSURE <address> <kPa|none>". False when no
    // device has the address.
    bool setPressure(uint8_t address, std::optional<float> kPa);

    const std::vector<SimDevice>& devices() const { return devices_; }

  private:
    std::vector<SimDevice> devices_;
    const SimLog& log_;
    const uint32_t lineBaud_;
    unsigned restarts_ = 0;
};

// Throws UsageError when two devices share an address.
void checkDistinctAddresses(const std::vector<DeviceSetup>& setups);
