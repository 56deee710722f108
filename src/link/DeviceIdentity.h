#pragma once

#include <cstdint>
#include <optional>

#include "link/Transactions.h"

// A device's identity as far as it has been read: a field is empty until
// its read has ended, and then holds what the read gave (its failure value
// included, which the form shows as it is).
struct DeviceIdentity {
    std::optional<uint16_t> model;
    std::optional<uint16_t> serialNumber;
    std::optional<uint16_t> lowerLimit;
    std::optional<uint16_t> upperLimit;

    // What names the device, without the failure values.
    std::optional<uint16_t> knownModel() const;
    std::optional<uint16_t> knownSerial() const;
};

enum class IdentityFields {
    Naming,     // model and serial number: what a recording is named by
    WithLimits  // and the span of the level bar
};

// The one identity read of every program: model, serial number, then the
// limits when asked, one transaction each.
DeviceIdentity ReadIdentity(DeviceContext& context,
                            IdentityFields fields = IdentityFields::WithLimits);
