/*
 * Builds the byte sequences that negotiate Telnet options and set the far port, and decodes what
 * the server sends back. The builders are static and keep no state. feed() runs a byte-driven
 * state machine that passes each finished negotiation to option() and each finished subnegotiation
 * to subnegotiation(). Those two record agreements, refusals and the server's answers in the
 * members, and the header's accessors report the COM-port decision and the answers. A setting has
 * taken effect as asked when answer() equals expected() for the same line.
 */
#include "link/TelnetComPort.h"

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
// feed() tests for the four verbs as one range, kWill to kDont, so it relies on these values being
// contiguous.
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kPurgeBoth = 3;
constexpr uint8_t kServerOffset = 100;

// The options we take from the server and offer it.
bool wanted(uint8_t code) {
    return code == kBinary || code == kSuppressGoAhead || code == kComPort;
}

// Only the value is escaped: a 0xFF in it would otherwise read as the start of the closing IAC SE.
// A rate of 9600 (0x2580) goes out as FF FA 2C 01 00 00 25 80 FF F0.
std::vector<uint8_t> comPortRequest(uint8_t command, std::span<const uint8_t> value) {
    std::vector<uint8_t> out{kIac, kSb, kComPort, command};
    TelnetComPort::escape(value, out);
    out.insert(out.end(), {kIac, kSe});
    return out;
}

}  // namespace

// Must go out before the server's answers are handled, because option() stays silent on agreement
// to the options named here.
std::vector<uint8_t> TelnetComPort::opening() {
    return {kIac, kWill, kBinary,          kIac, kDo,   kBinary, kIac, kWill, kSuppressGoAhead,
            kIac, kDo,   kSuppressGoAhead, kIac, kWill, kComPort};
}

std::vector<uint8_t> TelnetComPort::request(Setting setting, uint32_t value) {
    if (setting == Setting::BaudRate) {
        // Most significant byte first whatever the host's order; subnegotiation() reassembles
        // answers the same way.
        const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return comPortRequest(static_cast<uint8_t>(setting), bytes);
    }
    // Settings other than the rate are one byte wide, so anything above 255 loses its high bits.
    const uint8_t byte = static_cast<uint8_t>(value);
    return comPortRequest(static_cast<uint8_t>(setting), std::span(&byte, 1));
}

uint32_t TelnetComPort::expected(Setting setting, const LineSettings& line) {
    switch (setting) {
        case Setting::BaudRate:
            // Zero is replaced here and for the data size, since in RFC 2217 a zero asks for the
            // current value instead of setting one.
            return line.baudRate == 0 ? 1200 : line.baudRate;
        case Setting::DataSize:
            return line.byteSize == 0 ? 8 : line.byteSize;
        case Setting::Parity:
            // NONE 1, ODD 2, EVEN 3, MARK 4, SPACE 5: ours plus one.
            return line.parity + 1u;
        case Setting::StopSize:
            // 1 is 1, 2 is 2, 1.5 is 3.
            switch (static_cast<StopBits>(line.stopBits)) {
                case StopBits::One:
                    return 1;
                case StopBits::Two:
                    return 2;
                case StopBits::OneAndHalf:
                    return 3;
            }
            // Reached when stopBits holds none of the three enumerators.
            return 1;
    }
    return 0;
}

std::vector<uint8_t> TelnetComPort::lineRequests(const LineSettings& line) {
    std::vector<uint8_t> out;
    for (const Setting s :
         {Setting::BaudRate, Setting::DataSize, Setting::Parity, Setting::StopSize}) {
        const std::vector<uint8_t> one = request(s, expected(s, line));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

std::vector<uint8_t> TelnetComPort::purgeRequest() {
    return comPortRequest(kPurgeData, std::span(&kPurgeBoth, 1));
}

// `data` must not view `out` itself, since push_back may reallocate it.
void TelnetComPort::escape(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    for (const uint8_t b : data) {
        out.push_back(b);
        if (b == kIac) {
            out.push_back(kIac);
        }
    }
}

// State lives in members between calls, so a sequence may be split anywhere: FF ending one call
// and FF starting the next yield a single FF in `data`. Both outputs are appended to, not cleared.
void TelnetComPort::feed(std::span<const uint8_t> in, std::vector<uint8_t>& data,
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
                    state_ = State::Data;  // NOP, GA and the like carry nothing for us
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
                // A doubled 0xFF is a value byte, not the end.
                if (b == kIac) {
                    sub_.push_back(kIac);
                    state_ = State::Sub;
                } else {
                    // SE, or a server that forgot it: the subnegotiation ends.
                    subnegotiation();
                    state_ = State::Data;
                }
                break;
        }
    }
}

void TelnetComPort::option(uint8_t verb, uint8_t code, std::vector<uint8_t>& reply) {
    // Every option we want was asked for and offered by opening(), so an
    // agreement to it needs no answer; anything else is refused once, and a
    // withdrawal is acknowledged once.
    auto answer = [&](uint8_t v) { reply.insert(reply.end(), {kIac, v, code}); };
    switch (verb) {
        case kWill:
            if (wanted(code)) {
                serverWill_[code] = true;
            } else if (!serverRefused_[code]) {
                serverRefused_[code] = true;
                answer(kDont);
            }
            break;
        case kWont:
            // An unagreed option gets no answer: WILL 0, WONT 0, WONT 0 draws a single DONT 0.
            if (serverWill_[code]) {
                serverWill_[code] = false;
                answer(kDont);
            }
            break;
        case kDo:
            if (code == kComPort) {
                comPort_ = true;
            }
            if (wanted(code)) {
                clientWill_[code] = true;
            } else if (!clientRefused_[code]) {
                clientRefused_[code] = true;
                answer(kWont);
            }
            break;
        case kDont:
            // Kept outside the clientWill_ test: a DONT that turns down our first offer finds that
            // flag still false, yet must be recorded as a refusal.
            if (code == kComPort) {
                comPort_ = false;
            }
            if (clientWill_[code]) {
                clientWill_[code] = false;
                answer(kWont);
            }
            break;
    }
}

void TelnetComPort::subnegotiation() {
    if (sub_.size() < 2 || sub_[0] != kComPort) {
        return;
    }
    const uint8_t command = sub_[1];
    // Lets through 101 to 104, which become indexes 0 to 3 below.
    if (command <= kServerOffset || command > kServerOffset + 4) {
        return;  // line and modem state notices, flow control: nothing we act on
    }
    uint32_t value = 0;
    for (size_t k = 2; k < sub_.size(); ++k) {
        value = (value << 8) | sub_[k];
    }
    Answer& a = answers_[command - kServerOffset - 1];
    a.value = value;
    // Counting lets a repeated answer with an unchanged value still be noticed.
    ++a.count;
}
