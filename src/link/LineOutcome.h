#pragma once

#include <cstdint>

// What an exchange on the line came to, from the transactions up to the
// programs. Each program words it at its own edge; the journal keeps it as
// SampleOutcome, whose bytes are on disk.
enum class LineOutcome : uint8_t {
    Answered,      // the reply asked for
    NoAnswer,      // nothing, or too little or too odd to be the reply
    DamagedReply,  // a reply that fails the CRC test
    Exception,     // the device refused with a Modbus exception reply
    ForeignReply,  // an intact frame of another device or function came instead
    BackedOff,     // no answer again, so the device is now asked less often
    PortLost,      // the port went away under the exchange (an adapter unplugged)
};

// An outcome with what the line said of it.
struct LineEvent {
    LineOutcome outcome = LineOutcome::NoAnswer;
    uint8_t exceptionCode = 0;   // Exception: the code the device sent
    uint8_t foreignAddress = 0;  // ForeignReply: the address the frame came from

    bool operator==(const LineEvent&) const = default;
};

// The device asked did not give its values: neither an answer nor a refusal.
inline bool silent(LineOutcome outcome) {
    return outcome == LineOutcome::NoAnswer || outcome == LineOutcome::ForeignReply ||
           outcome == LineOutcome::BackedOff;
}
