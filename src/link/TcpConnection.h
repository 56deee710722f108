#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/SerialPort.h"

// The longest a connection to a line's server may take, name look-up
// included, before the open fails: a host that drops the connect would
// otherwise hold it for the kernel's minutes.
inline constexpr std::chrono::seconds kConnectLimit{5};

// Connects to `host`:`port` and returns the non-blocking descriptor, set up
// for a line: no delay of small writes, and a peer that stops answering
// found within 10 s whether the line is idle or a request is waiting.
// A name that does not resolve, a refusal, no answer within `limit`: each
// throws SerialPortError(PortStep::Open, OpenFailure::NoSuchPort) with the
// errno it came with (0 for a name that does not resolve).
int ConnectTcp(const std::string& host, uint16_t port,
               std::chrono::milliseconds limit = kConnectLimit);

// The connection's round trip as the kernel measures it (smoothed, plus four
// times its variation, as its own retransmission timer allows), rounded up
// to whole milliseconds; zero when it cannot tell.
std::chrono::milliseconds MeasuredRoundTrip(int fd);

// What recv() and send() fail with once the connection is gone.
bool SocketGone(int error);

enum class SocketWait { Ready, TimedOut, Closed, HungUp, Failed };

// As the local port waits: readiness for `events` on `fd`, the deadline, a
// close (`wakeFd` readable) or the connection's end, whichever comes first.
// With no events only the last three. A deadline already past looks once.
SocketWait WaitForSocket(int fd, short events, int wakeFd,
                         std::chrono::steady_clock::time_point deadline);
