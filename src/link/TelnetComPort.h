#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/SerialPort.h"

// The client's side of Telnet with COM-port control (RFC 2217), without
// I/O: what to send, and what the server's bytes mean. Data goes both ways
// in binary mode with 0xFF doubled; the server answers each setting with
// the value it has put on its port.
class TelnetComPort {
  public:
    // The settings of the COM-PORT-OPTION, by their client codes; the
    // server's answers carry the code plus 100.
    enum class Setting : uint8_t { BaudRate = 1, DataSize = 2, Parity = 3, StopSize = 4 };

    // Asks for binary mode both ways, no go-ahead, and offers COM-port control.
    static std::vector<uint8_t> opening();
    // The request that sets `setting` to `value` (a rate in bit/s, or a
    // code of the RFC: see lineRequests()).
    static std::vector<uint8_t> request(Setting setting, uint32_t value);
    // The four requests that put the far port at `line`.
    static std::vector<uint8_t> lineRequests(const LineSettings& line);
    // The value each setting must be answered with for `line`.
    static uint32_t expected(Setting setting, const LineSettings& line);
    // Asks the server to empty both of its port's queues.
    static std::vector<uint8_t> purgeRequest();
    // Appends `data` to `out` with every 0xFF doubled.
    static void escape(std::span<const uint8_t> data, std::vector<uint8_t>& out);

    // Takes bytes from the server: the line's data goes to `data`, the
    // answers to its negotiation to `reply` (to be sent back).
    void feed(std::span<const uint8_t> in, std::vector<uint8_t>& data, std::vector<uint8_t>& reply);

    // Whether the server has taken COM-port control (DO) or refused it
    // (DONT); nothing until it has said.
    std::optional<bool> comPortAccepted() const { return comPort_; }
    // How many answers to `setting` have come, and the last one.
    unsigned answers(Setting setting) const { return answers_[index(setting)].count; }
    uint32_t answer(Setting setting) const { return answers_[index(setting)].value; }

  private:
    enum class State : uint8_t { Data, Iac, Verb, Sub, SubIac };
    struct Answer {
        unsigned count = 0;
        uint32_t value = 0;
    };

    static size_t index(Setting setting) { return static_cast<size_t>(setting) - 1; }
    void option(uint8_t verb, uint8_t code, std::vector<uint8_t>& reply);
    void subnegotiation();

    State state_ = State::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    std::optional<bool> comPort_;
    std::array<Answer, 4> answers_{};
    // What each side has agreed to and been refused, so that nothing is
    // answered twice and no negotiation loops.
    std::array<bool, 256> serverWill_{};
    std::array<bool, 256> clientWill_{};
    std::array<bool, 256> serverRefused_{};
    std::array<bool, 256> clientRefused_{};
};
