// The identification text of a probe reply with a good CRC, whatever its
// bytes, beginning with the address as the connection list's lines do.
//
// Input: the address asked (byte 0), how the reply arrives (byte 1: its low
// bits the size of the first piece, 0 for all at once), then the
// identification bytes; the target frames them as device `address` would.
#include <QString>
#include <cstdlib>
#include <vector>

#include "FuzzedPort.h"
#include "link/ModbusFrame.h"
#include "link/Transactions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t address = data[0];
    const size_t firstPiece = data[1] & 0x1F;
    const std::vector<uint8_t> id(data + 2, data + std::min<size_t>(size, 2 + 250));

    std::vector<uint8_t> reply{address, kReportServerId, static_cast<uint8_t>(id.size())};
    reply.insert(reply.end(), id.begin(), id.end());
    reply.resize(reply.size() + 2);
    AppendCrc(reply, reply.size() - 2);

    // The reply as the line delivers it: in one or two pieces.
    std::vector<uint8_t> line;
    size_t at = 0;
    for (size_t piece : {firstPiece == 0 ? reply.size() : firstPiece, reply.size()}) {
        while (at < reply.size() && piece > 0) {
            const size_t k = std::min<size_t>({piece, reply.size() - at, 254});
            line.push_back(static_cast<uint8_t>(k));
            line.insert(line.end(), reply.begin() + at, reply.begin() + at + k);
            at += k;
            piece -= k;
        }
    }
    FuzzedPort port(line);
    const ProbeResult result = ProbeDevice(port, address);

    // At most 32 bytes are read: the text is what of them lies between the
    // byte count and the last two, up to a zero byte.
    const size_t n = std::min<size_t>(reply.size(), 32);
    std::string expected = std::to_string(address) + " (";
    if (n == reply.size()) {
        for (size_t i = 3; i + 2 < n && reply[i] != 0; ++i) {
            expected.push_back(static_cast<char>(reply[i]));
        }
        expected += ")";
        if (result.outcome != ProbeResult::Outcome::Identified || result.text != expected) {
            std::abort();
        }
    }

    // The connection list's duplicate test needs the address and a blank first.
    if (result.outcome == ProbeResult::Outcome::Identified &&
        !QString::fromStdString(result.text)
             .startsWith(QString::number(address) + QStringLiteral(" ("))) {
        std::abort();
    }
    return 0;
}
