/*
 * Separates the line's data from Telnet commands one byte at a time and writes the answers those
 * commands need. feed() drives a state machine: plain bytes go straight to the data, a verb with
 * its option code goes to option(), and a collected block goes to subnegotiation(). The state, the
 * pending verb and the partial block live in members, so a command split between two calls is
 * resumed where it stopped. Bytes must therefore be fed in the order received, with one object for
 * each connection's stream.
 */
#include "sim/TelnetServerSide.h"

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kServerOffset = 100;

}  // namespace

// The reverse of what feed() does with a doubled 0xFF: 01 FF 02 goes out as 01 FF FF 02.
void TelnetServerSide::escape(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    for (const uint8_t b : data) {
        out.push_back(b);
        if (b == kIac) {
            out.push_back(kIac);
        }
    }
}

void TelnetServerSide::feed(std::span<const uint8_t> in, std::vector<uint8_t>& data,
                            std::vector<uint8_t>& reply) {
    for (const uint8_t b : in) {
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else {
                    data.push_back(b);
                }
                break;
            case State::Iac:
                // A doubled 0xFF is one data byte: 41 FF FF 42 gives 41 FF 42.
                if (b == kIac) {
                    data.push_back(kIac);
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    state_ = State::Verb;
                } else if (b == kSb) {
                    sub_.clear();
                    state_ = State::Sub;
                } else {
                    // Other commands are two bytes long and are dropped without an answer.
                    state_ = State::Data;
                }
                break;
            case State::Verb:
                option(verb_, b, reply);
                state_ = State::Data;
                break;
            case State::Sub:
                if (b == kIac) {
                    state_ = State::SubIac;
                } else {
                    sub_.push_back(b);
                }
                break;
            case State::SubIac:
                // Inside a block too, 0xFF comes doubled and stands for one byte of the value.
                if (b == kIac) {
                    sub_.push_back(kIac);
                    state_ = State::Sub;
                } else {
                    subnegotiation(reply);
                    state_ = State::Data;
                }
                break;
        }
    }
}

void TelnetServerSide::option(uint8_t verb, uint8_t code, std::vector<uint8_t>& reply) {
    const bool ours = code == kBinary || code == kSuppressGoAhead || code == kComPort;
    auto answer = [&](uint8_t v) { reply.insert(reply.end(), {kIac, v, code}); };
    switch (verb) {
        case kWill:
            if (!agreed_[code]) {
                // Set for refused codes as well, so a repeated offer gets no second answer,
                // whichever the first was.
                agreed_[code] = true;
                answer(ours ? kDo : kDont);
            }
            break;
        case kDo:
            // We have nothing to offer of COM-port control: that is the client's.
            answer(ours && code != kComPort ? kWill : kWont);
            break;
        case kWont:
            answer(kDont);
            break;
        case kDont:
            answer(kWont);
            break;
        default:
            break;
    }
}

void TelnetServerSide::subnegotiation(std::vector<uint8_t>& reply) {
    // Needs at least the option and a command byte; anything shorter, or for another option, is
    // ignored unanswered.
    if (sub_.size() < 2 || sub_[0] != kComPort) {
        return;
    }
    const uint8_t command = sub_[1];
    uint32_t value = 0;
    // The value is big-endian: 00 00 25 80 becomes 0x2580, which is 9600. With no value bytes it
    // stays 0 and counts as a query.
    for (size_t k = 2; k < sub_.size(); ++k) {
        value = (value << 8) | sub_[k];
    }
    std::vector<uint8_t> bytes;
    if (command >= kSetBaudRate && command <= kSetStopSize) {
        // Commands 1 to 4 map to indexes 0 to 3, so the range check above is what keeps the access
        // inside the array.
        uint32_t& setting = settings_[command - kSetBaudRate];
        // Zero leaves the setting alone, and the answer below then carries the stored one. rate_
        // changes only here, so a query does not make rate() report the initial 9600.
        if (value != 0) {
            setting = value;
            if (command == kSetBaudRate) {
                rate_ = value;
            }
        }
        // A rate is answered in four bytes, the other settings in one.
        if (command == kSetBaudRate) {
            bytes = {static_cast<uint8_t>(setting >> 24), static_cast<uint8_t>(setting >> 16),
                     static_cast<uint8_t>(setting >> 8), static_cast<uint8_t>(setting)};
        } else {
            bytes = {static_cast<uint8_t>(setting)};
        }
    } else {
        // Purges, flow control, line state masks: taken as asked.
        bytes.assign(sub_.begin() + 2, sub_.end());
    }
    // The answer's command is the client's plus 100, so setting the rate (1) is answered with 101.
    reply.insert(reply.end(), {kIac, kSb, kComPort, static_cast<uint8_t>(command + kServerOffset)});
    // Only the value passes through escape(); the framing 0xFF bytes around it must stay single.
    escape(bytes, reply);
    reply.insert(reply.end(), {kIac, kSe});
}
