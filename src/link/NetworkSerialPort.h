#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "link/LineAddress.h"
#include "link/SerialPort.h"
#include "link/SocketPort.h"
#include "link/TelnetComPort.h"

// SerialPort on a TCP connection to a serial device server: socket:// (the
// line's bytes as they are) or rfc2217:// (Telnet, and the far port set to
// the line settings at open and on setBaudRate()).
//
// The read and write contract is SerialPort's. A read's total time-out
// grows by the connection's round trip as the kernel measures it, so a
// reply that crosses the network is not given up for the hop. A connection
// closed or reset by the far side, or found dead by keepalive, makes the
// port lost, as a hang-up does a local one. Closing from another thread
// works as in PosixSerialPort: a shared handle and an eventfd that wakes
// every wait.
class NetworkSerialPort final : public SocketPort {
  public:
    // Connects (within kConnectLimit) and, for rfc2217, sets the far port.
    // A host that does not resolve, refuses or does not answer fails at
    // PortStep::Open with OpenFailure::NoSuchPort; a server that refuses
    // COM-port control or does not confirm a setting in time fails at
    // PortStep::Settings. reportError is called with the failure before it
    // is thrown.
    NetworkSerialPort(const LineAddress& address, const LineSettings& line,
                      const PortErrorReporter& reportError);

    int read(uint8_t* buffer, size_t n) override;
    int readWithFirstByteWait(uint8_t* buffer, size_t n,
                              std::chrono::nanoseconds firstByte) override;
    int write(const uint8_t* buffer, size_t n) override;
    // rfc2217: sets the far port's rate and waits for the server's answer.
    // socket://: the server's rate is its own, so only the rate it already
    // has is taken.
    bool setBaudRate(uint32_t baudRate) override;
    bool purge() override;

  private:
    using Clock = std::chrono::steady_clock;
    enum class Receive { Data, Nothing, Closed };

    int readUntil(uint8_t* buffer, size_t n, std::optional<std::chrono::nanoseconds> firstByte);
    // Waits for bytes until `deadline` and takes what has come into inbox_.
    Receive receive(const Handle& handle, Clock::time_point deadline);
    // Sends all of `bytes` by `deadline`; false on a failure or time-out.
    bool sendAll(const Handle& handle, const std::vector<uint8_t>& bytes,
                 Clock::time_point deadline);
    // rfc2217: sends `requests` and waits until each setting in `line` has
    // been answered once more. False when the server does not confirm it.
    bool settle(const Handle& handle, const std::vector<uint8_t>& requests,
                const LineSettings& line, Clock::time_point deadline);

    const bool telnet_;
    TelnetComPort comPort_;
    std::vector<uint8_t> inbox_;  // data received and not read yet
};
