/*
 * Holds what the window shows of the selected device and emits a signal after each change, once
 * the new state is stored. Identity reads are merged field by field, so a partial read keeps the
 * rest. clearIdentity() empties the identity but leaves the separate limits and last model.
 */
#include "devices/SelectedDeviceModel.h"

void SelectedDeviceModel::setIdentity(const DeviceIdentity& identity) {
    if (identity.model) {
        identity_.model = identity.model;
        // A failed read shows in identity_ but does not replace the last good model.
        if (*identity.model != kModelFailure) {
            lastModel_ = *identity.model;
        }
    }
    if (identity.serialNumber) {
        identity_.serialNumber = identity.serialNumber;
    }
    if (identity.lowerLimit) {
        identity_.lowerLimit = identity.lowerLimit;
        lowerLimit_ = *identity.lowerLimit;
    }
    if (identity.upperLimit) {
        identity_.upperLimit = identity.upperLimit;
        upperLimit_ = *identity.upperLimit;
    }
    emit identityChanged(identity);
}

void SelectedDeviceModel::clearIdentity() {
    identity_ = DeviceIdentity{};
    emit identityCleared();
}

void SelectedDeviceModel::setLinkState(const LinkState& state) {
    linkState_ = state;
    emit linkStateChanged(state);
}

void SelectedDeviceModel::setPortLost(bool lost) {
    if (lost) {
        setLinkState({LineEvent{LineOutcome::PortLost}});
    } else if (linkState_.portLost()) {
        setLinkState({});
    }
}

void SelectedDeviceModel::tick(const TickValues& values, int64_t sampleUtc) {
    if (values.answered) {
        pressure_ = values.pressure;
        temperature_ = values.temperature;
        valuesUtc_ = sampleUtc;
        valuesStale_ = false;
    } else if (valuesUtc_) {
        // An answer at 100 and a miss at 101 leave the values and time of 100, marked stale;
        // before a first answer nothing can be stale.
        valuesStale_ = true;
    }
    emit ticked(values, sampleUtc);
}

void SelectedDeviceModel::clearValues() {
    pressure_ = 0.0f;
    temperature_ = 0.0f;
    valuesUtc_.reset();
    valuesStale_ = false;
    emit valuesCleared();
}
