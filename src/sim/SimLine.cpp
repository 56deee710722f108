/*
 * Takes each request to the devices whose current address and rate match it, and makes at most one
 * reply of what they answer. Control commands reach the devices by address too, and the ones that
 * take effect are logged here. Addresses can change while the simulator runs, so each lookup goes
 * through the devices afresh instead of keeping an index.
 */
#include "sim/SimLine.h"

#include <cstdio>

#include <string>

#include "sim/UsageError.h"

// `log` is kept by reference and has to outlive the line.
SimLine::SimLine(std::vector<DeviceSetup> setups, const SimLog& log, uint32_t lineBaud)
    : log_(log), lineBaud_(lineBaud) {
    devices_.reserve(setups.size());
    for (DeviceSetup& setup : setups) {
        devices_.emplace_back(std::move(setup));
    }
}

// `request` needs at least its address byte. The loop goes on after a match, because a readdress
// can leave two devices at one address. The first to answer supplies the bytes, delay and fault.
std::optional<SimLine::Reply> SimLine::handle(std::span<const uint8_t> request, double seconds,
                                              uint32_t lineRate) {
    std::optional<Reply> reply;
    int speakers = 0;
    for (SimDevice& device : devices_) {
        if (device.address() != request[0]) {
            continue;
        }
        // With baud=19200 and a client at 9600 the device is skipped; a rate of 0 skips nobody.
        if (lineRate != 0 && device.setup().baud.value_or(lineBaud_) != lineRate) {
            continue;
        }
        // Read the delay first: an immediate readdress changes the address.
        const std::chrono::milliseconds delay = device.delay();
        std::optional<std::vector<uint8_t>> bytes = device.answer(request, seconds, log_);
        if (bytes) {
            ++speakers;
            if (!reply) {
                reply = Reply{std::move(*bytes), delay, device.setup().fault};
            }
        }
    }
    // More than one speaker implies that `reply` is set. Changing the last byte, say D8 to 7D,
    // breaks the CRC that ends a whole reply.
    if (speakers > 1 && !reply->bytes.empty()) {
        reply->bytes.back() ^= 0xA5;
        log_.line("COLLISION " + std::to_string(request[0]));
    }
    return reply;
}

bool SimLine::restart(std::optional<uint8_t> address) {
    bool found = false;
    // Match on the addresses before the restart: restarting device 1 may
    // move it to an address another device is restarted at.
    std::vector<bool> chosen;
    for (const SimDevice& device : devices_) {
        chosen.push_back(!address || device.address() == *address);
    }
    for (size_t k = 0; k < devices_.size(); ++k) {
        if (chosen[k]) {
            devices_[k].restart(log_);
            found = true;
        }
    }
    // The count goes up even when no device matched; the line then ends in "none".
    ++restarts_;
    log_.line("RESTART " + std::to_string(restarts_) + " " +
              (address ? std::to_string(*address) : std::string("all")) + (found ? "" : " none"));
    return found;
}

bool SimLine::setFault(uint8_t address, Fault fault) {
    for (SimDevice& device : devices_) {
        // Unlike restart(), this changes just the first device at the address.
        if (device.address() == address) {
            device.setFault(fault);
            log_.line("FAULTS " + std::to_string(address) + " " + faultName(fault));
            return true;
        }
    }
    return false;
}

bool SimLine::setSerial(uint8_t address, uint16_t serial) {
    for (SimDevice& device : devices_) {
        if (device.address() == address) {
            device.setSerial(serial);
            log_.line("SERIAL " + std::to_string(address) + " " + std::to_string(serial));
            return true;
        }
    }
    return false;
}

bool SimLine::setPressure(uint8_t address, std::optional<float> kPa) {
    for (SimDevice& device : devices_) {
        if (device.address() == address) {
            device.applyPressure(kPa);
            std::string value = "none";
            if (kPa) {
                char text[32];
                // %g keeps it short: 100.5, not 100.500000.
                std::snprintf(text, sizeof text, "%g", static_cast<double>(*kPa));
                value = text;
            }
            log_.line("PRESSURE " + std::to_string(address) + " " + value);
            return true;
        }
    }
    return false;
}

void checkDistinctAddresses(const std::vector<DeviceSetup>& setups) {
    for (size_t a = 0; a < setups.size(); ++a) {
        // Starting at a + 1 compares each pair once and no device with itself.
        for (size_t b = a + 1; b < setups.size(); ++b) {
            if (setups[a].address == setups[b].address) {
                throw UsageError("two devices have address " + std::to_string(setups[a].address));
            }
        }
    }
}
