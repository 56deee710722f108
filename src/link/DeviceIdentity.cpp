/*
 * Reads a device's identity one transaction at a time, and gives its naming values with a failed
 * read and a missing one both as empty.
 */
#include "link/DeviceIdentity.h"

std::optional<uint16_t> DeviceIdentity::knownModel() const {
    return model && *model != kModelFailure ? model : std::nullopt;
}

std::optional<uint16_t> DeviceIdentity::knownSerial() const {
    return serialNumber && *serialNumber != kSerialFailure ? serialNumber : std::nullopt;
}

DeviceIdentity ReadIdentity(DeviceContext& context, IdentityFields fields) {
    DeviceIdentity identity;
    identity.model = ReadModel(context);
    identity.serialNumber = ReadSerialNumber(context);
    // Fields not asked for stay empty, which keeps them distinct from a read that failed.
    if (fields == IdentityFields::WithLimits) {
        identity.lowerLimit = ReadLowerLimit(context);
        identity.upperLimit = ReadUpperLimit(context);
    }
    return identity;
}
