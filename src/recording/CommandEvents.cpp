/*
 * Turns the result of a configuration command into a trail event. commandEvent takes the base
 * event from authoredEvent, then derives both the outcome word and the success flag from the same
 * CommandOutcome, so the two can't disagree. The mappings are plain switches over the enums.
 */
#include "recording/CommandEvents.h"

#include "recording/EventAuthor.h"

const char* commandOutcomeWord(CommandOutcome outcome) {
    switch (outcome) {
        case CommandOutcome::Done:
            return EventOutcome::Ok;
        case CommandOutcome::AfterRestart:
            return EventOutcome::AfterRestart;
        case CommandOutcome::AddressTaken:
            return EventOutcome::AddressTaken;
        case CommandOutcome::NoAnswer:
            return EventOutcome::NoAnswer;
        case CommandOutcome::Damaged:
            return EventOutcome::Damaged;
        case CommandOutcome::NotSupported:
            return EventOutcome::NotSupported;
        case CommandOutcome::PortLost:
            return EventOutcome::PortLost;
    }
    // Reached only by a value outside the cases above, such as an enumerator added later without
    // its own case; it is recorded as no answer.
    return EventOutcome::NoAnswer;
}

bool commandSucceeded(CommandOutcome outcome) {
    return outcome == CommandOutcome::Done || outcome == CommandOutcome::AfterRestart;
}

DeviceEventKind calibrationEventKind(CalibrationKind kind) {
    switch (kind) {
        case CalibrationKind::Zero:
            return DeviceEventKind::ZeroCalibration;
        case CalibrationKind::Range:
            return DeviceEventKind::RangeCalibration;
        case CalibrationKind::Factory:
            return DeviceEventKind::FactoryCalibration;
    }
    // Likewise, a kind without a case is recorded as a zero calibration.
    return DeviceEventKind::ZeroCalibration;
}

DeviceEvent commandEvent(DeviceEventKind kind, const std::string& program, CommandOutcome outcome,
                         uint8_t address, std::optional<uint16_t> serial) {
    DeviceEvent event = authoredEvent(kind, program);
    event.outcome = commandOutcomeWord(outcome);
    event.succeeded = commandSucceeded(outcome);
    event.address = address;
    event.serial = serial;
    return event;
}
