#pragma once

#include <cstdint>
#include <optional>

#include "link/DeviceIdentity.h"
#include "link/Transactions.h"

// A context for the device at `address` on `port`, as the tests' polls
// and identity reads need one.
inline DeviceContext contextFor(const SerialPortPtr& port, uint8_t address) {
    DeviceContext context;
    context.port = port;
    context.address = address;
    return context;
}

// The serial number the device at `address` tells, if it answers.
inline std::optional<uint16_t> serialOf(const SerialPortPtr& port, uint8_t address) {
    DeviceContext context = contextFor(port, address);
    return ReadIdentity(context, IdentityFields::Naming).knownSerial();
}
