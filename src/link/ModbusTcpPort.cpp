/*
 * Carries RTU transactions over a Modbus TCP connection. write() sends the request as an MBAP
 * frame and keeps its id in outstanding_; a read then has receive() gather bytes in stream_ until
 * takeFrames() finds the frame with that id and leaves it in reply_ as RTU. A request must be
 * written before its reply can be read, and one at most is outstanding. write() and purge() both
 * forget a reply not read yet. A connection that is gone or out of step is marked with markLost().
 */
#include "link/ModbusTcpPort.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "link/ModbusFrame.h"
#include "link/Sockets.h"
#include "link/TcpConnection.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kBroadcast = 0;

}  // namespace

std::vector<uint8_t> MbapFromRtu(std::span<const uint8_t> rtu, uint16_t transaction) {
    // Three bytes of an RTU frame are not PDU: the address and the CRC. A read request of 8 bytes
    // has a PDU of 5, a length field of 6 and an MBAP frame of 12. The size test comes first so
    // that the subtraction cannot wrap around.
    if (rtu.size() < 4 || rtu.size() - 3 > kMaxPdu) {
        return {};
    }
    const size_t pdu = rtu.size() - 3;
    const auto length = static_cast<uint16_t>(pdu + 1);
    std::vector<uint8_t> out{
        static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction & 0xFF), 0,     0,
        static_cast<uint8_t>(length >> 8),      static_cast<uint8_t>(length & 0xFF),      rtu[0]};
    out.insert(out.end(), rtu.begin() + 1, rtu.begin() + 1 + static_cast<std::ptrdiff_t>(pdu));
    return out;
}

std::optional<MbapHeader> ParseMbapHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < kMbapHeaderLength) {
        return std::nullopt;
    }
    MbapHeader header;
    header.transaction = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    header.protocol = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    header.length = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    header.unit = bytes[6];
    return header;
}

// takeFrames() relies on both bounds: the lower one leaves a PDU of at least one byte, the upper
// one keeps a bad length from making it wait for bytes that never come.
bool PlausibleMbap(const MbapHeader& header) {
    // At least a function code after the unit id.
    return header.protocol == 0 && header.length >= 2 && header.length <= kMaxPdu + 1;
}

std::vector<uint8_t> RtuFromPdu(uint8_t unit, std::span<const uint8_t> pdu) {
    std::vector<uint8_t> out(pdu.size() + 3);
    out[0] = unit;
    std::copy(pdu.begin(), pdu.end(), out.begin() + 1);
    AppendCrc(out, pdu.size() + 1);
    return out;
}

ModbusTcpPort::ModbusTcpPort(const LineAddress& address, const LineSettings& line,
                             const PortErrorReporter& reportError) {
    name_ = address.text();
    lineSettings_ = line;
    // The defaults replace 0 before anything is reckoned from the settings: WireTime() and
    // setBaudRate() use lineSettings_ as it stands.
    if (lineSettings_.baudRate == 0) {
        lineSettings_.baudRate = 1200;
    }
    if (lineSettings_.byteSize == 0) {
        lineSettings_.byteSize = 8;
    }
    // The gateway's serial side may echo; it never hands the echo on.
    lineSettings_.echo = false;
    connect(address, reportError);
}

// One receive may bring half a frame or several, so this goes on until the front of stream_ is
// incomplete. That is no error: the bytes stay for the next call.
bool ModbusTcpPort::takeFrames() {
    for (;;) {
        const std::optional<MbapHeader> header = ParseMbapHeader(stream_);
        if (!header) {
            return true;
        }
        if (!PlausibleMbap(*header)) {
            return false;
        }
        // The length field counts the unit id, which is also the last byte of the header, hence
        // the - 1. A length of 6 gives 7 - 1 + 6 = 12 bytes.
        const size_t whole = kMbapHeaderLength - 1 + header->length;
        if (stream_.size() < whole) {
            return true;
        }
        // The id is cleared with the first match, so a second frame under the same id is dropped
        // and cannot overwrite reply_.
        if (outstanding_ && header->transaction == *outstanding_) {
            outstanding_.reset();
            reply_ = RtuFromPdu(header->unit,
                                std::span(stream_).subspan(kMbapHeaderLength, header->length - 1));
        } else {
            dropped_.fetch_add(1);
        }
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(whole));
    }
}

// Waits once and takes at most 1024 bytes. Nothing can mean a time-out, an interrupted call, half
// a frame or only dropped frames, so callers look at the clock themselves.
ModbusTcpPort::Receive ModbusTcpPort::receive(const Handle& handle, Clock::time_point deadline) {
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
    stream_.insert(stream_.end(), bytes.begin(), bytes.begin() + k);
    if (!takeFrames()) {
        // Out of step with the gateway: only a new connection finds frames again.
        markLost();
        return Receive::Closed;
    }
    return reply_.empty() ? Receive::Nothing : Receive::Data;
}

int ModbusTcpPort::read(uint8_t* buffer, size_t n) {
    return readUntil(buffer, n, std::nullopt);
}

int ModbusTcpPort::readWithFirstByteWait(uint8_t* buffer, size_t n,
                                         std::chrono::nanoseconds firstByte) {
    return readUntil(buffer, n, firstByte);
}

int ModbusTcpPort::readUntil(uint8_t* buffer, size_t n,
                             std::optional<std::chrono::nanoseconds> firstByte) {
    const auto handle = acquire();
    if (!handle) {
        return -1;
    }
    const auto start = Clock::now();
    const auto hop = MeasuredRoundTrip(handle->fd);
    const auto constant = std::chrono::milliseconds(timeouts_.readTotalConstant);
    // The longer of the configured time and twice the wire time counts. With a constant of 100 ms,
    // a multiplier of 1 ms, n = 20 and a wire time of 20 ms that is max(120, 140) = 140 ms; a
    // round trip of 5 ms makes the deadline 145 ms.
    const auto total = std::max<Clock::duration>(
        constant +
            std::chrono::milliseconds(static_cast<uint64_t>(timeouts_.readTotalMultiplier) * n),
        constant + 2 * WireTime(lineSettings_, n));
    auto deadline = start + total + hop;
    if (firstByte) {
        const auto wait = std::max(*firstByte, std::chrono::nanoseconds::zero());
        // The gateway sends the reply once it has all of it: the device's
        // first byte, and the rest of the frame on its serial side.
        deadline = std::min(deadline, start + hop + std::chrono::ceil<Clock::duration>(wait) +
                                          2 * WireTime(lineSettings_, n));
    }
    while (reply_.empty()) {
        switch (receive(*handle, deadline)) {
            case Receive::Data:
                break;
            case Receive::Nothing:
                // The deadline stays fixed while dropped or partial frames come in. A time-out
                // leaves outstanding_ set, so a later read can still get the reply until write()
                // or purge() clears the id.
                if (Clock::now() >= deadline) {
                    return 0;
                }
                break;
            case Receive::Closed:
                return -1;
        }
    }
    // A reply longer than n is handed out in pieces: the rest stays in reply_, and the next read
    // returns it without waiting.
    const size_t take = std::min(n, reply_.size());
    std::copy_n(reply_.begin(), take, buffer);
    reply_.erase(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(take));
    return static_cast<int>(take);
}

int ModbusTcpPort::write(const uint8_t* buffer, size_t n) {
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
    // The first id is 1, and after 65535 the count goes on at 0.
    const uint16_t transaction = ++lastTransaction_;
    const std::vector<uint8_t> frame = MbapFromRtu(std::span(buffer, n), transaction);
    if (frame.empty()) {
        return -1;
    }
    // Cleared before the new id is set, or the next read would return the old reply at once.
    reply_.clear();
    outstanding_.reset();
    if (buffer[0] != kBroadcast) {
        outstanding_ = transaction;
    }
    const auto start = Clock::now();
    const auto limit = start + std::chrono::milliseconds(
                                   timeouts_.writeTotalConstant +
                                   static_cast<uint64_t>(timeouts_.writeTotalMultiplier) * n);
    size_t sent = 0;
    while (sent < frame.size()) {
        const std::ptrdiff_t k = SendSome(handle->fd, frame.data() + sent, frame.size() - sent);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        const int error = k < 0 ? SocketError() : 0;
        if (k < 0 && SocketGone(error)) {
            markLost();
            return -1;
        }
        if (k < 0 && error != EAGAIN && error != EINTR) {
            return -1;
        }
        // Reached only when the socket took nothing. The limit bounds these waits, not the
        // attempts to send.
        switch (WaitForSocket(handle->fd, kSocketOut, handle->wake, limit)) {
            case SocketWait::Ready:
                break;
            case SocketWait::HungUp:
                markLost();
                return -1;
            case SocketWait::TimedOut:
            case SocketWait::Closed:
            case SocketWait::Failed:
                return -1;
        }
    }
    // Written once the gateway has had the time to put it on its wire, as
    // on a local port: the reply's time-out starts after that.
    const auto onWire = start + WireTime(lineSettings_, n);
    for (;;) {
        // Asked for no event, the wait serves to notice a hang-up or a closed port; running into
        // the time-out is the success here.
        switch (WaitForSocket(handle->fd, 0, handle->wake, onWire)) {
            case SocketWait::TimedOut:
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

bool ModbusTcpPort::setBaudRate(uint32_t baudRate) {
    std::lock_guard transaction(transactionLock());
    // The gateway's serial side is set on the gateway.
    return acquire() != nullptr && (baudRate == 0 ? 1200 : baudRate) == lineSettings_.baudRate;
}

bool ModbusTcpPort::purge() {
    const auto handle = acquire();
    if (!handle) {
        return false;
    }
    // No request is outstanding between transactions: whatever comes now is late.
    outstanding_.reset();
    // With no id outstanding receive() says Nothing even after dropping whole frames, so its
    // result cannot tell whether more is waiting. The second wait, which takes no time, asks the
    // socket itself.
    while (receive(*handle, Clock::now()) != Receive::Closed &&
           WaitForSocket(handle->fd, kSocketIn, handle->wake, Clock::now()) == SocketWait::Ready) {
    }
    reply_.clear();
    // Asked again because receive() may have marked the port lost in the loop.
    return acquire() != nullptr;
}
