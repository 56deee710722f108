#include "recording/SampleOutcome.h"

#include "line/LineOwner.h"

SampleOutcome sampleOutcomeFromByte(uint8_t byte) {
    return byte <= static_cast<uint8_t>(SampleOutcome::BackedOff) ? static_cast<SampleOutcome>(byte)
                                                                  : SampleOutcome::NotKept;
}

SampleOutcome sampleOutcomeOf(const PollReport& report) {
    switch (report.result.outcome) {
        case MeasurementResult::Outcome::Values:
            return SampleOutcome::Answered;
        case MeasurementResult::Outcome::BadCrc:
            return SampleOutcome::DamagedReply;
        case MeasurementResult::Outcome::NoAnswer:
            break;
    }
    return report.state == DeviceState::BackedOff ? SampleOutcome::BackedOff
                                                  : SampleOutcome::NoAnswer;
}
