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
    // A Modbus TCP gateway answered for the device (exceptions 0x0A, 0x0B):
    GatewayNoPath,    // it has no path to the device's address
    GatewayNoAnswer,  // it asked, and the device did not answer
};

// The exception codes a gateway answers with in the device's stead.
inline constexpr uint8_t kGatewayPathUnavailable = 0x0A;
inline constexpr uint8_t kGatewayTargetNoResponse = 0x0B;

// An outcome with what the line said of it.
struct LineEvent {
    LineOutcome outcome = LineOutcome::NoAnswer;
    uint8_t exceptionCode = 0;   // Exception and the gateway's: the code that came
    uint8_t foreignAddress = 0;  // ForeignReply: the address the frame came from

    bool operator==(const LineEvent&) const = default;
};

// The device asked did not give its values: neither an answer nor a refusal.
// A gateway that could not reach it, or heard nothing from it, says so for it.
inline bool silent(LineOutcome outcome) {
    return outcome == LineOutcome::NoAnswer || outcome == LineOutcome::ForeignReply ||
           outcome == LineOutcome::BackedOff || outcome == LineOutcome::GatewayNoPath ||
           outcome == LineOutcome::GatewayNoAnswer;
}
