#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "link/LineAddress.h"
#include "link/SerialPort.h"
#include "link/SocketPort.h"

// The MBAP header in front of each PDU on a Modbus TCP connection.
struct MbapHeader {
    uint16_t transaction = 0;
    uint16_t protocol = 0;
    uint16_t length = 0;  // the unit id and the PDU
    uint8_t unit = 0;
};
inline constexpr size_t kMbapHeaderLength = 7;
// The longest PDU a request or reply carries.
inline constexpr size_t kMaxPdu = 253;

// The RTU frame `rtu` (address, PDU, CRC) as an MBAP frame with
// `transaction`: the address becomes the unit id and the CRC is left off.
// Empty for a frame shorter than an address, a function code and its CRC.
std::vector<uint8_t> MbapFromRtu(std::span<const uint8_t> rtu, uint16_t transaction);
// The header at the front of `bytes`; nothing until all of it is there.
std::optional<MbapHeader> ParseMbapHeader(std::span<const uint8_t> bytes);
// Whether a header can start a frame of this protocol at all.
bool PlausibleMbap(const MbapHeader& header);
// The RTU frame of a unit id and a PDU, with its CRC.
std::vector<uint8_t> RtuFromPdu(uint8_t unit, std::span<const uint8_t> pdu);

// SerialPort on a connection to a Modbus TCP gateway (modbus-tcp://). Each
// request the transactions write as an RTU frame goes out as an MBAP frame
// under a new transaction id; the reply to it is read back as the RTU frame
// a device would have sent, CRC included, so nothing above knows the
// difference. A frame under any other id (a reply that came after its
// request was given up, or one to another master on the same gateway) is
// dropped and counted, never read. A reply is read whole as soon as it has
// come. A request to the broadcast address expects none.
//
// The gateway keeps the serial side's settings itself: only the rate the
// port was opened at is taken. The line does not echo. A connection closed,
// reset, found dead by keepalive, or carrying what cannot be MBAP makes the
// port lost.
class ModbusTcpPort final : public SocketPort {
  public:
    // Connects within kConnectLimit. A host that does not resolve, refuses
    // or does not answer fails at PortStep::Open with OpenFailure::NoSuchPort;
    // reportError is called with the failure before it is thrown.
    ModbusTcpPort(const LineAddress& address, const LineSettings& line,
                  const PortErrorReporter& reportError);

    int read(uint8_t* buffer, size_t n) override;
    int readWithFirstByteWait(uint8_t* buffer, size_t n,
                              std::chrono::nanoseconds firstByte) override;
    int write(const uint8_t* buffer, size_t n) override;
    bool setBaudRate(uint32_t baudRate) override;
    // Takes every whole frame that has come (none can be a reply now) and
    // forgets the reply not read yet; a frame half here stays, or the next
    // one could not be found.
    bool purge() override;

    // Frames dropped for a transaction id not the one outstanding.
    uint64_t droppedReplies() const { return dropped_.load(); }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Receive { Data, Nothing, Closed };

    int readUntil(uint8_t* buffer, size_t n, std::optional<std::chrono::nanoseconds> firstByte);
    // Waits for bytes until `deadline` and takes the frames they complete.
    Receive receive(const Handle& handle, Clock::time_point deadline);
    // Takes each whole frame at the front of stream_; false when the stream
    // cannot be MBAP.
    bool takeFrames();

    std::atomic<uint64_t> dropped_{0};
    uint16_t lastTransaction_ = 0;
    std::optional<uint16_t> outstanding_;  // the id whose reply is awaited
    std::vector<uint8_t> stream_;          // received, not yet a whole frame
    std::vector<uint8_t> reply_;           // the reply as RTU, not read yet
};
