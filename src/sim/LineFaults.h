#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Faults of a real line that vorn-sim can put on a reply.
enum class Fault {
    None,
    Noise,          // a few random bytes after the request, then the reply
    OtherAddress,   // the reply carries the next address, with a good CRC
    OtherFunction,  // the reply carries another function code, with a good CRC
    Split,          // the reply's second half comes after a pause of kSplitGap
    Half,           // the reply stops after its first half
    // No reply at all: the device has gone from the line (never chosen at
    // random, only for a device).
    Silent,
};

// Longer than the master's 300 ms interval time-out, so the read ends
// between the halves.
constexpr std::chrono::milliseconds kSplitGap{500};
// Longer than a frame gap at any rate, shorter than the interval time-out:
// the master's read takes the noise and the reply together.
constexpr std::chrono::milliseconds kNoiseGap{10};

// "noise", "other-address", "other-function", "split", "half", "silent"
// ("none" for None).
const char* faultName(Fault fault);
std::optional<Fault> parseFaultName(std::string_view name);

// Chooses and applies the faults of one line. Deterministic for a seed: the
// same requests give the same faults and the same noise.
class LineFaults {
  public:
    struct Piece {
        std::vector<uint8_t> bytes;
        std::chrono::milliseconds pause{0};  // silence before the piece
    };

    // `rate` in 0..1: the share of replies that get one of the faults, chosen
    // at random.
    LineFaults(double rate, uint64_t seed);

    // The device's own fault when it has one, else at random by the rate.
    Fault choose(Fault deviceFault);
    // What goes on the line instead of `reply`.
    std::vector<Piece> apply(Fault fault, std::vector<uint8_t> reply);

  private:
    uint64_t next();

    double rate_;
    uint64_t state_;
};
