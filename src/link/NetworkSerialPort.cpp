/*
 * Carries a serial line's bytes over TCP, either unchanged or, for rfc2217 addresses, through
 * TelnetComPort, which separates line data from the server's answers. All input passes through
 * receive(): it appends line data to inbox_, from which readUntil() serves the reads, and sends
 * the replies Telnet calls for. settle() sends the line settings and keeps calling receive() until
 * the server has answered all four; the constructor and setBaudRate() depend on it. A connection
 * that is gone is marked with markLost().
 */
#include "link/NetworkSerialPort.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "link/Sockets.h"
#include "link/TcpConnection.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the server may take to confirm a setting on a port already open.
constexpr std::chrono::seconds kSettingLimit{3};

}  // namespace

NetworkSerialPort::NetworkSerialPort(const LineAddress& address, const LineSettings& line,
                                     const PortErrorReporter& reportError)
    : telnet_(address.kind == LineKind::Rfc2217) {
    name_ = address.text();
    lineSettings_ = line;
    if (lineSettings_.baudRate == 0) {
        lineSettings_.baudRate = 1200;
    }
    if (lineSettings_.byteSize == 0) {
        lineSettings_.byteSize = 8;
    }
    auto fail = [&](const SerialPortError& failure) {
        if (reportError) {
            reportError(failure);
        }
        throw failure;
    };

    // Taken before connect(), so the time spent connecting comes off what settle() has left for
    // the Telnet exchange.
    const auto deadline = Clock::now() + kConnectLimit;
    connect(address, reportError);
    if (telnet_) {
        std::vector<uint8_t> opening = TelnetComPort::opening();
        if (!settle(*acquire(), opening, lineSettings_, deadline)) {
            // The error code is 0 when the server refused COM-port control, otherwise ETIMEDOUT.
            fail(SerialPortError(PortStep::Settings, OpenFailure::None,
                                 comPort_.comPortAccepted() == false ? 0 : ETIMEDOUT));
        }
    }
    // Whatever the server had before we came is not a reply to us.
    inbox_.clear();
}

// Waits once and takes at most 1024 bytes. Data means that inbox_ has grown; Nothing is not always
// a time-out, so callers that wait for something look at the clock themselves.
NetworkSerialPort::Receive NetworkSerialPort::receive(const Handle& handle,
                                                      Clock::time_point deadline) {
    switch (WaitForSocket(handle.fd, kSocketIn, handle.wake, deadline)) {
        case SocketWait::Ready:
            break;
        case SocketWait::TimedOut:
            return Receive::Nothing;
        case SocketWait::HungUp:
            markLost();
            return Receive::Closed;
        case SocketWait::Closed:
        case SocketWait::Failed:
            return Receive::Closed;
    }
    std::array<uint8_t, 1024> bytes;
    const std::ptrdiff_t k = ReceiveSome(handle.fd, bytes.data(), bytes.size());
    const int error = k < 0 ? SocketError() : 0;
    if (k == 0 || (k < 0 && SocketGone(error))) {
        markLost();
        return Receive::Closed;
    }
    if (k < 0) {
        return error == EAGAIN || error == EINTR ? Receive::Nothing : Receive::Closed;
    }
    const std::span got(bytes.data(), static_cast<size_t>(k));
    if (!telnet_) {
        inbox_.insert(inbox_.end(), got.begin(), got.end());
        noteLineBusy(Clock::now());
        return Receive::Data;
    }
    const size_t before = inbox_.size();
    std::vector<uint8_t> reply;
    comPort_.feed(got, inbox_, reply);
    // The reply has a time limit of its own, not the caller's deadline, so a read can last longer
    // than asked when the socket is slow to take it.
    if (!reply.empty() && !sendAll(handle, reply, Clock::now() + kSettingLimit)) {
        return Receive::Closed;
    }
    // Only Telnet commands came. They are not line data, so the line is not noted as busy for
    // them.
    if (inbox_.size() == before) {
        return Receive::Nothing;
    }
    noteLineBusy(Clock::now());
    return Receive::Data;
}

// Sends what the socket takes and waits for room for the rest: if 12 of 20 bytes go, the next
// attempt starts at byte 12. The deadline bounds the waits only. An empty vector succeeds without
// touching the socket, and after a false part of the bytes may already be out.
bool NetworkSerialPort::sendAll(const Handle& handle, const std::vector<uint8_t>& bytes,
                                Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const std::ptrdiff_t k = SendSome(handle.fd, bytes.data() + sent, bytes.size() - sent);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        const int error = k < 0 ? SocketError() : 0;
        if (k < 0 && SocketGone(error)) {
            markLost();
            return false;
        }
        if (k < 0 && error != EAGAIN && error != EINTR) {
            return false;
        }
        switch (WaitForSocket(handle.fd, kSocketOut, handle.wake, deadline)) {
            case SocketWait::Ready:
                break;
            case SocketWait::HungUp:
                markLost();
                return false;
            case SocketWait::TimedOut:
            case SocketWait::Closed:
            case SocketWait::Failed:
                return false;
        }
    }
    return true;
}

bool NetworkSerialPort::settle(const Handle& handle, const std::vector<uint8_t>& requests,
                               const LineSettings& line, Clock::time_point deadline) {
    using Setting = TelnetComPort::Setting;
    constexpr Setting kSettings[] = {Setting::BaudRate, Setting::DataSize, Setting::Parity,
                                     Setting::StopSize};
    std::array<unsigned, 4> before{};
    // The counts are taken before anything is sent. On a port already open each setting still has
    // its earlier answer, and only a changed count shows that a new one has come.
    for (size_t k = 0; k < 4; ++k) {
        before[k] = comPort_.answers(kSettings[k]);
    }
    std::vector<uint8_t> out = requests;
    // All four settings go out even when one changes, behind the opening negotiation if there is
    // one, in a single run of bytes.
    const std::vector<uint8_t> settings = TelnetComPort::lineRequests(line);
    out.insert(out.end(), settings.begin(), settings.end());
    if (!sendAll(handle, out, deadline)) {
        return false;
    }
    auto answered = [&] {
        for (size_t k = 0; k < 4; ++k) {
            if (comPort_.answers(kSettings[k]) == before[k]) {
                return false;
            }
        }
        return true;
    };
    while (!answered()) {
        if (comPort_.comPortAccepted() == false) {
            return false;
        }
        // The clock is checked after every receive, whatever it brought, so a server that keeps
        // sending line data cannot hold the loop past the deadline.
        if (receive(handle, deadline) == Receive::Closed || Clock::now() >= deadline) {
            return false;
        }
    }
    // An answer is not yet consent: an RFC 2217 server replies with the value it really uses.
    // Asked for 14400 it may answer 9600, and that counts as a failure.
    for (const Setting s : kSettings) {
        if (comPort_.answer(s) != TelnetComPort::expected(s, line)) {
            return false;
        }
    }
    return true;
}

int NetworkSerialPort::read(uint8_t* buffer, size_t n) {
    return readUntil(buffer, n, std::nullopt);
}

int NetworkSerialPort::readWithFirstByteWait(uint8_t* buffer, size_t n,
                                             std::chrono::nanoseconds firstByte) {
    return readUntil(buffer, n, firstByte);
}

// Returns when n bytes are there, or with fewer once the line has been silent for too long; 0
// means that nothing came. Bytes beyond n stay in inbox_ for the next read.
int NetworkSerialPort::readUntil(uint8_t* buffer, size_t n,
                                 std::optional<std::chrono::nanoseconds> firstByte) {
    const auto handle = acquire();
    if (!handle) {
        return -1;
    }
    const auto start = Clock::now();
    const auto hop = MeasuredRoundTrip(handle->fd);
    const auto constant = std::chrono::milliseconds(timeouts_.readTotalConstant);
    // The longer of the configured time and twice the wire time: a constant of 100 ms with a
    // multiplier of 0 and a wire time of 30 ms gives 160 ms, to which the round trip is added.
    const auto total = std::max<Clock::duration>(
        constant +
            std::chrono::milliseconds(static_cast<uint64_t>(timeouts_.readTotalMultiplier) * n),
        constant + 2 * WireTime(lineSettings_, n));
    const auto totalDeadline = start + total + hop;
    const auto interval = std::chrono::milliseconds(timeouts_.readInterval);
    auto deadline = totalDeadline;
    if (firstByte) {
        // A negative wait counts as zero. Rounding up to the clock's tick keeps the wait from
        // coming out shorter than asked.
        const auto wait = std::max(*firstByte, std::chrono::nanoseconds::zero());
        deadline = std::min(totalDeadline, start + hop + std::chrono::ceil<Clock::duration>(wait));
    }
    size_t got = 0;
    for (;;) {
        const size_t take = std::min(n - got, inbox_.size());
        if (take > 0) {
            std::copy_n(inbox_.begin(), take, buffer + got);
            inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(take));
            got += take;
            // From the first bytes on, the gap between arrivals decides, within the total. With an
            // interval of 20 ms and a total of 160 ms, bytes at 60 ms move the deadline to 80 ms,
            // and bytes at 150 ms move it to 160 ms, not 170.
            deadline = std::min(totalDeadline, Clock::now() + interval);
        }
        if (got == n) {
            return static_cast<int>(got);
        }
        switch (receive(*handle, deadline)) {
            case Receive::Data:
                break;
            case Receive::Nothing:
                if (Clock::now() >= deadline) {
                    return static_cast<int>(got);
                }
                break;
            case Receive::Closed:
                // Bytes already copied to the buffer are not reported: a lost connection voids the
                // whole read.
                return -1;
        }
    }
}

int NetworkSerialPort::write(const uint8_t* buffer, size_t n) {
    const auto handle = acquire();
    if (!handle) {
        return -1;
    }
    // A far side that has gone while the line was quiet: the request would
    // be written into a dead connection and only its reply found missing.
    if (PeerHasGone(handle->fd)) {
        markLost();
        return -1;
    }
    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(
        timeouts_.writeTotalConstant + static_cast<uint64_t>(timeouts_.writeTotalMultiplier) * n);
    std::vector<uint8_t> bytes;
    if (telnet_) {
        // Telnet sends a data byte 0xFF twice, so this can be longer than n. The wire time and the
        // return value still go by n, the bytes on the serial side.
        TelnetComPort::escape(std::span(buffer, n), bytes);
    } else {
        bytes.assign(buffer, buffer + n);
    }
    if (!sendAll(*handle, bytes, start + limit)) {
        return -1;
    }
    // Written once the far port has had the time to put it on its wire.
    const auto onWire = start + WireTime(lineSettings_, n);
    for (;;) {
        // No event is asked for: the wait only watches for a hang-up or a closed port, and its
        // time-out is the normal end.
        switch (WaitForSocket(handle->fd, 0, handle->wake, onWire)) {
            case SocketWait::TimedOut:
                noteLineBusy(Clock::now());
                return static_cast<int>(n);
            case SocketWait::HungUp:
                markLost();
                return -1;
            case SocketWait::Ready:
                continue;
            case SocketWait::Closed:
            case SocketWait::Failed:
                return -1;
        }
    }
}

bool NetworkSerialPort::setBaudRate(uint32_t baudRate) {
    std::lock_guard transaction(transactionLock());
    const auto handle = acquire();
    if (!handle) {
        return false;
    }
    // Changed in a copy, so that a refused or unanswered request leaves lineSettings_, and the
    // wire times reckoned from it, as they were.
    LineSettings line = lineSettings_;
    line.baudRate = baudRate == 0 ? 1200 : baudRate;
    // A plain socket has no way to pass a rate on, so only the rate already in use succeeds.
    if (!telnet_) {
        return line.baudRate == lineSettings_.baudRate;
    }
    if (!settle(*handle, {}, line, Clock::now() + kSettingLimit)) {
        return false;
    }
    lineSettings_ = line;
    // Whatever came at the old rate is noise at the new one.
    inbox_.clear();
    return true;
}

bool NetworkSerialPort::purge() {
    const auto handle = acquire();
    if (!handle) {
        return false;
    }
    // The server is asked first, so that bytes it still holds are discarded as well; its answer is
    // not waited for.
    if (telnet_ && !sendAll(*handle, TelnetComPort::purgeRequest(), Clock::now() + kSettingLimit)) {
        return false;
    }
    // What is already here is stale; nothing is waited for.
    while (receive(*handle, Clock::now()) == Receive::Data) {
    }
    // receive() only appends, so what the loop took in is thrown away here together with older
    // bytes.
    inbox_.clear();
    // The loop also ends on Closed, so the port is asked for once more before success is reported.
    return acquire() != nullptr;
}
