#pragma once

#include <cstdint>
#include <string>

#include "link/SerialPort.h"

// How a line is reached.
enum class LineKind : uint8_t {
    Local,      // a serial device of this machine: a path or COM name
    Socket,     // socket://HOST:PORT, RTU frames through a transparent TCP server
    Rfc2217,    // rfc2217://HOST:PORT, Telnet with COM-port control
    ModbusTcp,  // modbus-tcp://HOST:PORT, a Modbus TCP gateway
};

// Where a line is: a local port's name as given, or a network host and port.
struct LineAddress {
    LineKind kind = LineKind::Local;
    std::string path;   // Local: the path or name as given
    std::string host;   // network: a name, an IPv4 address or an IPv6 one without brackets
    uint16_t port = 0;  // network: 1..65535

    bool network() const { return kind != LineKind::Local; }
    // The address written back as it is parsed ("socket://host:502").
    std::string text() const;
};

// What is wrong with an address.
enum class AddressFault : uint8_t {
    UnknownScheme,  // "xyz://..."
    NoHost,         // nothing, or no valid name, between the scheme and the port
    BadPort,        // no port, or not a number in 1..65535
};

// A malformed address. It names no port, so callers that only know open
// failures see it as one (PortStep::Open, OpenFailure::NoSuchPort).
class LineAddressError : public SerialPortError {
  public:
    LineAddressError(AddressFault fault, std::string given);

    AddressFault fault() const { return fault_; }
    // The address as it was given.
    const std::string& given() const { return given_; }

  private:
    AddressFault fault_;
    std::string given_;
};

// Whether `text` is meant as a network address: it has a scheme ("...://").
bool IsNetworkAddress(const std::string& text);

// Parses `text`. Anything without "://" is a local port, taken as it is; the
// scheme is matched without regard to case. Throws LineAddressError.
LineAddress ParseLineAddress(const std::string& text);
