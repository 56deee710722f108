#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/SerialPort.h"
#include "link/Sockets.h"

// The longest a connection to a line's server may take, name look-up
// included, before the open fails: a host that drops the connect would
// otherwise hold it for the kernel's minutes.
inline constexpr std::chrono::seconds kConnectLimit{5};

// Connects to `host`:`port` and returns the non-blocking socket, set up
// for a line: no delay of small writes, and a peer that stops answering
// found within 10 s whether the line is idle or a request is waiting.
// A name that does not resolve, a refusal, no answer within `limit`: each
// throws SerialPortError(PortStep::Open, OpenFailure::NoSuchPort) with the
// errno it came with (0 for a name that does not resolve).
SocketHandle ConnectTcp(const std::string& host, uint16_t port,
                        std::chrono::milliseconds limit = kConnectLimit);

// The connection's round trip as the kernel measures it (smoothed, plus four
// times its variation, as its own retransmission timer allows), rounded up
// to whole milliseconds; zero when it cannot tell (a Windows before 10).
std::chrono::milliseconds MeasuredRoundTrip(SocketHandle socket);
