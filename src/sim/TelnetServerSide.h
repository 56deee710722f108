#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The server's side of Telnet with COM-port control (RFC 2217), without
// I/O: takes the client's bytes, gives the line's data and what to answer.
// Binary mode and no go-ahead are agreed to, COM-port control taken; each
// setting is answered with the value now on the port (a query, value 0,
// with the value it has).
class TelnetServerSide {
  public:
    // The client's bytes: the line's data goes to `data`, the answers to `reply`.
    void feed(std::span<const uint8_t> in, std::vector<uint8_t>& data, std::vector<uint8_t>& reply);
    // The rate the client has set; nothing until it has set one.
    std::optional<uint32_t> rate() const { return rate_; }
    // Appends the line's `data` to `out` with every 0xFF doubled.
    static void escape(std::span<const uint8_t> data, std::vector<uint8_t>& out);

  private:
    enum class State : uint8_t { Data, Iac, Verb, Sub, SubIac };

    void option(uint8_t verb, uint8_t code, std::vector<uint8_t>& reply);
    void subnegotiation(std::vector<uint8_t>& reply);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    std::optional<uint32_t> rate_;
    std::array<uint32_t, 4> settings_{9600, 8, 1, 1};
    std::array<bool, 256> agreed_{};  // client offers answered once, so nothing loops
};
