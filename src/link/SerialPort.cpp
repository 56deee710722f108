/*
 * Works out the timing of a serial line and opens the right kind of port for a name. WireTime is
 * the base from which both the silence before a request and the per-byte read time-out are
 * derived. Ports report traffic through noteLineBusy, and awaitRequestSilence uses the latest such
 * time to hold back the next request. OpenSerialPort sends plain names to the local opener and
 * parses network addresses to choose between the two network ports.
 */
#include "link/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "link/LineAddress.h"
#include "link/ModbusTcpPort.h"
#include "link/NetworkSerialPort.h"

std::chrono::nanoseconds WireTime(const LineSettings& line, size_t bytes) {
    const long long baud = line.baudRate == 0 ? 1200 : line.baudRate;
    const unsigned dataBits = line.byteSize == 0 ? 8 : line.byteSize;
    const unsigned parityBits = line.parity == static_cast<uint8_t>(Parity::None) ? 0 : 1;
    const unsigned stopBits = line.stopBits == static_cast<uint8_t>(StopBits::One) ? 1 : 2;
    // The leading 1 is the start bit. With 8 data bits, no parity and one stop bit a character is
    // 10 bits, so 7 bytes at 9600 are 70 bits, or 7291666 ns.
    const long long bits = static_cast<long long>(bytes) * (1 + dataBits + parityBits + stopBits);
    return std::chrono::nanoseconds(bits * 1'000'000'000LL / baud);
}

std::chrono::nanoseconds RequestSilence(const LineSettings& line) {
    constexpr std::chrono::nanoseconds kShortest = std::chrono::microseconds(1750);
    // Seven characters halved give 3.5 without a fraction. With 10-bit characters that is about
    // 3.6 ms at 9600, while at 38400 it would be about 0.9 ms, so the 1.75 ms floor applies.
    return std::max(kShortest, WireTime(line, 7) / 2);
}

unsigned ReadTotalMultiplierFor(const LineSettings& line, unsigned nominal) {
    // Rounded up, so the allowance is never shorter than two characters. At 110 bit/s with 10-bit
    // characters it is 182 ms; at 1200 it is 17 ms, and a nominal 30 stands.
    const auto twice = std::chrono::ceil<std::chrono::milliseconds>(2 * WireTime(line, 1));
    return std::max(nominal, static_cast<unsigned>(twice.count()));
}

OpenFailure OpenFailureForErrno(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM:
        case EROFS:
            return OpenFailure::NoAccess;
        case EBUSY:
        // This is what a non-blocking flock() gives when another descriptor holds the lock.
        case EWOULDBLOCK:
            return OpenFailure::Busy;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return OpenFailure::NoSuchPort;
        case ENOTTY:
        case EISDIR:
        case EINVAL:
            return OpenFailure::NotAPort;
        default:
            return OpenFailure::Other;
    }
}

namespace {

const char* stepWords(PortStep step) {
    switch (step) {
        case PortStep::Open:
            return "cannot open the port";
        case PortStep::Settings:
            return "cannot set the line settings";
        case PortStep::Timeouts:
            return "cannot set the time-outs";
        case PortStep::Purge:
            return "cannot purge the port";
    }
    return "port failure";
}

}  // namespace

SerialPortError::SerialPortError(PortStep step, OpenFailure reason, int systemError)
    : std::runtime_error(stepWords(step)),
      step_(step),
      reason_(reason),
      systemError_(systemError) {}

void SerialPort::awaitRequestSilence() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point busyUntil{Clock::duration(lineBusyUntil_.load())};
    // The initial value means that no byte has been noted yet, so the first request goes out
    // without a wait.
    if (busyUntil == Clock::time_point::min()) {
        return;
    }
    // Only what is left of it: the reply's own handling has taken a part.
    std::this_thread::sleep_until(busyUntil + RequestSilence(lineSettings_));
}

void SerialPort::noteLineBusy(std::chrono::steady_clock::time_point at) {
    auto ticks = lineBusyUntil_.load();
    const auto count = at.time_since_epoch().count();
    // The time only moves forward. A failed exchange reloads `ticks`, so the loop tries again
    // until this time is stored or another thread has stored one at least as late.
    while (ticks < count && !lineBusyUntil_.compare_exchange_weak(ticks, count)) {
    }
}

SerialPortPtr OpenSerialPort(const std::string& name, const LineSettings& line,
                             const PortErrorReporter& reportError) {
    if (!IsNetworkAddress(name)) {
        return OpenLocalSerialPort(name, line, reportError);
    }
    LineAddress address;
    try {
        address = ParseLineAddress(name);
    } catch (const LineAddressError& e) {
        // No port object exists yet at this point, so the bad address is reported here.
        if (reportError) {
            reportError(e);
        }
        throw;  // as itself, so callers may tell what is wrong with it
    }
    if (address.kind == LineKind::ModbusTcp) {
        return std::make_shared<ModbusTcpPort>(address, line, reportError);
    }
    return std::make_shared<NetworkSerialPort>(address, line, reportError);
}

SerialPortPtr OpenSerialPort(uint32_t baudRate, const std::string& name, uint8_t byteSize,
                             uint8_t parity, uint8_t stopBits,
                             const PortErrorReporter& reportError) {
    return OpenSerialPort(name, LineSettings{baudRate, byteSize, parity, stopBits}, reportError);
}
