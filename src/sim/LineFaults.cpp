/*
 * Decides which line fault a device's reply gets and builds what goes on the line instead.
 * choose() settles the fault, and apply() turns it and the reply into pieces, each with the
 * silence that comes before it. Both draw from the one state that next() advances, so one extra
 * draw shifts the random choices after it. Faults also convert to and from their names.
 */
#include "sim/LineFaults.h"

#include <array>

#include "sim/SimDevice.h"

namespace {

// The pool choose() picks from. Its order and size decide which fault a given draw means, so a
// change here alters what a seed produces.
constexpr std::array kFaults{Fault::Noise, Fault::OtherAddress, Fault::OtherFunction, Fault::Split,
                             Fault::Half};

// A frame changed in place keeps a good CRC, as a real device's would.
void renewCrc(std::vector<uint8_t>& frame) {
    // Under 4 bytes there is no room for address, function and CRC, so such a frame stays as it
    // is.
    if (frame.size() >= 4) {
        frame.resize(frame.size() - 2);
        appendCrc(frame);
    }
}

}  // namespace

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Noise:
            return "noise";
        case Fault::OtherAddress:
            return "other-address";
        case Fault::OtherFunction:
            return "other-function";
        case Fault::Split:
            return "split";
        case Fault::Half:
            return "half";
        case Fault::Silent:
            return "silent";
    }
    return "?";
}

std::optional<Fault> parseFaultName(std::string_view name) {
    // These two are not in kFaults, so they need a look-up of their own.
    for (Fault fault : {Fault::None, Fault::Silent}) {
        if (name == faultName(fault)) {
            return fault;
        }
    }
    for (Fault fault : kFaults) {
        if (name == faultName(fault)) {
            return fault;
        }
    }
    return std::nullopt;
}

LineFaults::LineFaults(double rate, uint64_t seed) : rate_(rate), state_(seed) {}

// splitmix64: the same sequence on every platform, unlike the standard
// distributions.
uint64_t LineFaults::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Fault LineFaults::choose(Fault deviceFault) {
    if (deviceFault != Fault::None) {
        return deviceFault;
    }
    // Returns before any draw, so a zero rate leaves the state untouched.
    if (rate_ <= 0.0) {
        return Fault::None;
    }
    // The top 53 bits fill a double's precision exactly and give 0 <= draw < 1, so a rate of 1
    // puts a fault on each reply that gets this far.
    const double draw = static_cast<double>(next() >> 11) * 0x1.0p-53;
    if (draw >= rate_) {
        return Fault::None;
    }
    return kFaults[next() % kFaults.size()];
}

std::vector<LineFaults::Piece> LineFaults::apply(Fault fault, std::vector<uint8_t> reply) {
    std::vector<Piece> pieces;
    switch (fault) {
        case Fault::None:
            pieces.push_back({std::move(reply)});
            break;
        case Fault::Noise: {
            std::vector<uint8_t> noise(1 + next() % 6);
            for (uint8_t& b : noise) {
                b = static_cast<uint8_t>(next());
            }
            pieces.push_back({std::move(noise)});
            pieces.push_back({std::move(reply), kNoiseGap});
            break;
        }
        case Fault::OtherAddress:
            if (!reply.empty()) {
                // Stays within 1..247: 5 becomes 6, and 247 wraps to 1.
                reply[0] = static_cast<uint8_t>(reply[0] % 247 + 1);
                renewCrc(reply);
            }
            pieces.push_back({std::move(reply)});
            break;
        case Fault::OtherFunction:
            // 3 <-> 4, 5 -> 2, 16 -> 23, 17 -> 22; the exception bit stays.
            if (reply.size() >= 2) {
                reply[1] ^= 0x07;
                renewCrc(reply);
            }
            pieces.push_back({std::move(reply)});
            break;
        case Fault::Split: {
            // An odd length puts the extra byte in the second piece: 7 bytes split into 3 and 4.
            const auto middle = reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2);
            pieces.push_back({{reply.begin(), middle}});
            pieces.push_back({{middle, reply.end()}, kSplitGap});
            break;
        }
        case Fault::Half:
            reply.resize(reply.size() / 2);
            pieces.push_back({std::move(reply)});
            break;
        // No pieces at all, so the caller has nothing to send.
        case Fault::Silent:
            break;
    }
    return pieces;
}
