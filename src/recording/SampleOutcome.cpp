/*
 * Turns what happened on the line into the outcome a journal record keeps, and that outcome into
 * one byte and back. A byte is either an outcome's own number or, with the top bit set, an
 * exception code. Both directions must agree on this split, or stored records change their
 * meaning.
 */
#include "recording/SampleOutcome.h"

#include "line/LineOwner.h"

namespace {

constexpr uint8_t kCodeFlag = 0x80;
// Codes up to 63 (Modbus defines up to 11); the bytes above stay free.
constexpr uint8_t kLastCode = 0x3F;

}  // namespace

// Exception code 2 is stored as 0x82; an exception with code 0 or 64 is stored as plain 4. For
// other outcomes the code is ignored.
uint8_t sampleOutcomeByte(SampleOutcome outcome, uint8_t exceptionCode) {
    if (outcome == SampleOutcome::Exception && exceptionCode != 0 && exceptionCode <= kLastCode) {
        return kCodeFlag | exceptionCode;
    }
    return static_cast<uint8_t>(outcome);
}

// BackedOff is the highest number known here, so an outcome added after it must move this bound.
// 0x80 and 0xC0 carry no valid code and read as NotKept.
SampleOutcome sampleOutcomeFromByte(uint8_t byte) {
    if (exceptionCodeFromByte(byte) != 0) {
        return SampleOutcome::Exception;
    }
    return byte <= static_cast<uint8_t>(SampleOutcome::BackedOff) ? static_cast<SampleOutcome>(byte)
                                                                  : SampleOutcome::NotKept;
}

// 0x82 gives 2, while a plain 4 gives 0 because its flag is not set.
uint8_t exceptionCodeFromByte(uint8_t byte) {
    const uint8_t code = byte & static_cast<uint8_t>(~kCodeFlag);
    return (byte & kCodeFlag) && code <= kLastCode ? code : 0;
}

SampleOutcome sampleOutcomeOf(LineOutcome outcome) {
    switch (outcome) {
        case LineOutcome::Answered:
            return SampleOutcome::Answered;
        case LineOutcome::NoAnswer:
            return SampleOutcome::NoAnswer;
        case LineOutcome::DamagedReply:
            return SampleOutcome::DamagedReply;
        case LineOutcome::Exception:
        case LineOutcome::GatewayNoPath:
        case LineOutcome::GatewayNoAnswer:
            // Kept with its code: 0x0A and 0x0B tell the gateway's from the device's.
            return SampleOutcome::Exception;
        case LineOutcome::ForeignReply:
            return SampleOutcome::ForeignReply;
        case LineOutcome::BackedOff:
            return SampleOutcome::BackedOff;
        case LineOutcome::PortLost:
            return SampleOutcome::PortLost;
    }
    return SampleOutcome::NotKept;
}

SampleOutcome sampleOutcomeOf(const PollReport& report) {
    const LineOutcome polled = report.reading.event.outcome;
    // Silence that backed the device off says so; whatever else came says itself.
    return sampleOutcomeOf(polled == LineOutcome::NoAnswer && report.state == LineOutcome::BackedOff
                               ? LineOutcome::BackedOff
                               : polled);
}
