// Whatever the line answers, a transaction never crashes and gives a value
// only for an intact reply of the device and function asked.
//
// Input: the transaction (byte 0), the device's address (byte 1), flags
// (byte 2: bit 0 a failed write, bit 1 a closed port, bit 2 a line set to
// echo), then the line as FuzzedPort reads it.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzedPort.h"
#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"
#include "link/Transactions.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The line's answer began with an intact reply of `length` bytes to the
// request. (Only a line set to echo, whose echo read finds no echo, can have
// read more than the reply.)
bool intactAnswer(const FuzzedPort& port, size_t length, uint8_t function) {
    const std::vector<uint8_t> answer = port.lastRead();
    if (answer.size() < length) {
        return false;
    }
    const auto rx = std::span(answer).first(length);
    return PassesReplyTest(rx) && rx[0] == port.lastWrite()[0] && rx[1] == function;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const uint8_t which = data[0] % 11;
    const uint8_t address = data[1];
    const uint8_t flags = data[2];
    auto port = std::make_shared<FuzzedPort>(std::span(data + 3, size - 3), (flags & 1) != 0,
                                             (flags & 4) != 0);
    if (flags & 2) {
        port->close();
    }
    DeviceContext context;
    context.port = port;
    context.address = address;

    auto identity = [&](uint16_t (*read)(DeviceContext&), uint16_t failure) {
        const uint16_t value = read(context);
        if (value != failure) {
            check(intactAnswer(*port, 7, kReadHoldingRegisters));
            check(value == WordAt(port->lastRead(), 3));
        }
    };
    auto registerWrite = [&](int (*write)(DeviceContext&, uint8_t)) {
        const int result = write(context, data[1] ^ 0x5A);
        check(result == 0 || result == -1 || result == -2);
        if (result == 0) {
            check(intactAnswer(*port, 8, kWriteMultipleRegisters));
        }
    };

    switch (which) {
        case 0: {
            const MeasurementResult result = ReadMeasurement(context);
            if (result.outcome == MeasurementResult::Outcome::Values) {
                check(intactAnswer(*port, 13, kReadInputRegisters));
                const std::vector<uint8_t> reply = port->lastRead();
                check(reply.size() >= 13);
                const MeasuredValues values =
                    DecodeMeasurementRegisters(std::span<const uint8_t>(reply).subspan<3, 8>());
                check(std::memcmp(&values.temperature, &result.temperature, 4) == 0);
                check(std::memcmp(&values.pressure, &result.pressure, 4) == 0);
            }
            break;
        }
        case 1:
            identity(ReadModel, kModelFailure);
            break;
        case 2:
            identity(ReadSerialNumber, kSerialFailure);
            break;
        case 3:
            identity(ReadLowerLimit, kLimitFailure);
            break;
        case 4:
            identity(ReadUpperLimit, kLimitFailure);
            break;
        case 5:
        case 6:
        case 7: {
            const int sent = Calibrate(static_cast<CalibrationKind>(which - 5), context,
                                       [](CalibrationKind) { return true; });
            check(sent >= 0 && sent <= 5);
            if (sent > 0 && sent < 5) {
                // The echo's address, function and CRC stand for the whole echo.
                const std::vector<uint8_t> rx = port->lastRead();
                const auto& tx = port->lastWrite();
                check(rx.size() >= 8 && rx[0] == tx[0] && rx[1] == tx[1] && rx[6] == tx[6] &&
                      rx[7] == tx[7]);
            }
            break;
        }
        case 8:
            registerWrite(WriteDeviceAddress);
            break;
        case 9:
            registerWrite(WriteBaudCode);
            break;
        case 10: {
            const ProbeResult result = ProbeDevice(*port, address);
            if (result.outcome == ProbeResult::Outcome::Identified) {
                const std::vector<uint8_t>& rx = port->lastRead();
                check(PassesReplyTest(rx) && rx[0] == address &&
                      (rx[1] & ~kExceptionFlag) == kReportServerId);
                check(result.text.starts_with(std::to_string(address) + " ("));
            } else if (result.outcome == ProbeResult::Outcome::NoAnswer) {
                check(result.text == "Error");
            }
            break;
        }
    }
    return 0;
}
