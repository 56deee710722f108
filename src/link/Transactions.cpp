#include "link/Transactions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <span>

#include "link/FrameTrace.h"
#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"

namespace {

// Normal reply lengths, which are also the most a transaction reads.
constexpr size_t kMeasurementReplyLength = 13;
constexpr size_t kRegisterReplyLength = 7;
constexpr size_t kWriteReplyLength = 8;
constexpr size_t kCoilReplyLength = 8;
constexpr size_t kExceptionReplyLength = 5;
constexpr size_t kProbeReadLength = 32;

constexpr int kCalibrationAttempts = 5;
// The longest RTU frame.
constexpr size_t kMaxFrameLength = 256;

bool portOpen(const SerialPortPtr& port) {
    return port && port->isOpen();
}

// What reading a request's echo back found.
struct EchoRead {
    int front = 0;          // reply bytes read instead of the echo, at rx[0]; -1 the port failed
    bool complete = false;  // that read timed out, so nothing more will come
    bool copy = false;      // the request's own bytes came back
};

// On a line set to echo, reads the request's own bytes back before the
// reply. What came instead is kept as the reply's front, so a line set to
// echo that does not still works.
EchoRead readEcho(SerialPort& port, std::span<const uint8_t> request, std::span<uint8_t> rx,
                  size_t replyLength) {
    std::array<uint8_t, kMaxFrameLength> echo{};
    const size_t length = std::min(request.size(), echo.size());
    const int e = port.read(echo.data(), length);
    if (e < 0) {
        return {.front = -1};
    }
    const auto got = std::span(echo).first(static_cast<size_t>(e));
    if (got.size() == length && std::equal(got.begin(), got.end(), request.begin())) {
        return {.copy = true};
    }
    const size_t front = std::min(got.size(), replyLength);
    std::copy_n(got.begin(), front, rx.begin());
    return {.front = static_cast<int>(front), .complete = got.size() < length};
}

// Learns from a whole request's exchange whether the line echoes; returns
// the reply's length, which grows when the request's copy was the reply.
// A device whose reply is a copy of its request (a coil write) looks like
// an echo on a line that does not echo: until the line is known to echo, a
// copy with silence after it is that reply, or the request would be sent
// again and again.
int learnEcho(SerialPort& port, std::span<const uint8_t> request, std::span<uint8_t> rx,
              size_t replyLength, const EchoRead& echo, int n) {
    if (echo.copy) {
        if (n == 0 && request.size() == replyLength) {
            std::copy(request.begin(), request.end(), rx.begin());
            port.setLineEcho(LineEcho::Absent);
            return static_cast<int>(replyLength);
        }
        // Something followed the copy, or it cannot have been the reply.
        port.setLineEcho(LineEcho::Heard);
        return n;
    }
    // Silence where an echo must be, or an intact frame instead of it; a
    // damaged one may be an echo spoilt on the line, and tells nothing.
    if (echo.front == 0 || PassesReplyTest(rx.first(static_cast<size_t>(n)))) {
        port.setLineEcho(LineEcho::Absent);
    }
    return n;
}

// On a shared line a late reply of another device, or another master's
// traffic, passes the CRC test too: a reply answers our request only when it
// comes from the device asked and carries the function asked. An exception
// reply carries the function with bit 7 set; only the probe takes it.
bool answersRequest(std::span<const uint8_t> reply, std::span<const uint8_t> request,
                    bool exceptionToo = false) {
    return reply.size() >= 2 && request.size() >= 2 && reply[0] == request[0] &&
           (reply[1] == request[1] || (exceptionToo && reply[1] == (request[1] | kExceptionFlag)));
}

// A gateway's codes speak of the path to the device, not of the device.
LineOutcome exceptionOutcome(uint8_t code) {
    switch (code) {
        case kGatewayPathUnavailable:
            return LineOutcome::GatewayNoPath;
        case kGatewayTargetNoResponse:
            return LineOutcome::GatewayNoAnswer;
        default:
            return LineOutcome::Exception;
    }
}

void traceRequest(std::span<const uint8_t> request) {
    TracedFrame frame;
    frame.kind = TracedFrame::Kind::Request;
    frame.time = std::chrono::system_clock::now();
    frame.bytes.assign(request.begin(), request.end());
    TraceFrame(std::move(frame));
}

void traceReply(std::span<const uint8_t> request, std::span<const uint8_t> reply,
                std::chrono::steady_clock::duration waited) {
    TracedFrame frame;
    frame.kind = reply.empty() ? TracedFrame::Kind::NoAnswer : TracedFrame::Kind::Reply;
    frame.time = std::chrono::system_clock::now();
    frame.bytes.assign(reply.begin(), reply.end());
    frame.request.assign(request.begin(), request.end());
    frame.waited = std::chrono::round<std::chrono::milliseconds>(waited);
    TraceFrame(std::move(frame));
}

// One exchange under the port's lock: purge, write the first `requestLength`
// bytes of txBuffer, read at most `replyLength` bytes into a cleared
// rxBuffer. `written` gets what write() returned; the result is what read()
// returned (-1 when the port failed, was closed or was lost), after the
// request's echo on a line set to echo and not yet found without one. With
// `answerAllowance` a reply must begin within the request's wire time and
// the allowance, counted from the start of the write; once begun it is read
// as usual.
int exchange(SerialPort& port, std::span<const uint8_t> request, std::span<uint8_t> rx,
             size_t replyLength, int* written = nullptr,
             std::optional<std::chrono::milliseconds> answerAllowance = std::nullopt) {
    using Clock = std::chrono::steady_clock;
    // A value is never taken from what an earlier reply left behind.
    std::fill(rx.begin(), rx.end(), uint8_t{0});
    std::lock_guard lock(port.transactionLock());
    port.awaitRequestSilence();
    port.purge();
    const bool tracing = FrameTraceOn();
    if (tracing) {
        traceRequest(request);
    }
    const auto writeStart = Clock::now();
    const int w = port.write(request.data(), request.size());
    if (written) {
        *written = w;
    }
    if (port.lost()) {
        return -1;
    }
    const auto readStart = Clock::now();
    int n = 0;
    const LineEcho known = port.lineEcho();
    const bool readBack = port.lineSettings().echo && known != LineEcho::Absent;
    EchoRead echo;
    if (readBack) {
        echo = readEcho(port, request, rx, replyLength);
        if (echo.front < 0) {
            return -1;
        }
        n = echo.front;
    }
    if (!echo.complete && static_cast<size_t>(n) < replyLength) {
        int more = 0;
        if (answerAllowance && n == 0) {
            const auto replyBegins =
                writeStart + WireTime(port.lineSettings(), request.size()) + *answerAllowance;
            more = port.readWithFirstByteWait(rx.data(), replyLength, replyBegins - Clock::now());
        } else {
            more = port.read(rx.data() + n, replyLength - static_cast<size_t>(n));
        }
        if (more < 0) {
            return more;
        }
        n += more;
    }
    // Only a request that went out whole can have come back.
    if (readBack && known == LineEcho::Unknown && w == static_cast<int>(request.size())) {
        n = learnEcho(port, request, rx, replyLength, echo, n);
    }
    if (tracing) {
        traceReply(request, rx.first(static_cast<size_t>(n)), Clock::now() - readStart);
    }
    return n;
}

uint16_t readRegister(DeviceContext& context, uint16_t reg, uint16_t failure) {
    if (!portOpen(context.port)) {
        return failure;
    }
    const size_t length = BuildReadHoldingRegisters(context.txBuffer, context.address, reg, 1);
    int written = -1;
    const int n = exchange(*context.port, std::span(context.txBuffer).first(length),
                           context.rxBuffer, kRegisterReplyLength, &written);
    // An exception reply passes the reply test but carries no register.
    if (written != static_cast<int>(length) || n != static_cast<int>(kRegisterReplyLength) ||
        !PassesReplyTest(std::span(context.rxBuffer).first(n)) ||
        !answersRequest(std::span(context.rxBuffer).first(n), context.txBuffer)) {
        return failure;
    }
    return WordAt(context.rxBuffer, 3);
}

int writeRegister(DeviceContext& context, uint16_t reg, uint8_t value) {
    if (!portOpen(context.port)) {
        return -1;
    }
    const size_t length = BuildWriteSingleRegister(context.txBuffer, context.address, reg, value);
    int written = -1;
    const int n = exchange(*context.port, std::span(context.txBuffer).first(length),
                           context.rxBuffer, kWriteReplyLength, &written);
    if (written != static_cast<int>(length) || n <= 3) {
        return -1;
    }
    if (!PassesReplyTest(std::span(context.rxBuffer).first(n))) {
        return -2;
    }
    if (!answersRequest(std::span(context.rxBuffer).first(n), context.txBuffer)) {
        return -1;
    }
    // A shorter reply that passes the test is an exception reply: refused.
    return n == static_cast<int>(kWriteReplyLength) ? 0 : -1;
}

}  // namespace

uint8_t BaudCodeFor(uint32_t baudRate) {
    switch (baudRate) {
        case 2400:
            return 1;
        case 4800:
            return 2;
        case 9600:
            return 3;
        case 19200:
            return 4;
        default:
            return 0;
    }
}

MeasurementResult measurementResultOf(const MeasurementReading& reading) {
    MeasurementResult result;
    switch (reading.event.outcome) {
        case LineOutcome::Answered:
            result.outcome = MeasurementResult::Outcome::Values;
            result.temperature = reading.temperature;
            result.pressure = reading.pressure;
            break;
        case LineOutcome::DamagedReply:
            result.outcome = MeasurementResult::Outcome::BadCrc;
            break;
        case LineOutcome::NoAnswer:
        case LineOutcome::Exception:
        case LineOutcome::ForeignReply:
        case LineOutcome::BackedOff:
        case LineOutcome::PortLost:
        case LineOutcome::GatewayNoPath:
        case LineOutcome::GatewayNoAnswer:
            break;
    }
    return result;
}

MeasurementResult ReadMeasurement(DeviceContext& context) {
    return measurementResultOf(ReadMeasurementDetailed(context));
}

MeasurementReading ReadMeasurementDetailed(DeviceContext& context) {
    MeasurementReading reading;
    LineEvent& event = reading.event;
    auto lostOrSilent = [&context] {
        return context.port && context.port->lost() ? LineOutcome::PortLost : LineOutcome::NoAnswer;
    };
    if (!portOpen(context.port)) {
        event.outcome = lostOrSilent();
        return reading;
    }
    const size_t length = BuildReadInputRegisters(context.txBuffer, context.address,
                                                  kTemperatureRegister, kMeasurementRegisterCount);
    // The write's outcome is not looked at: a failed write leaves the read empty.
    const int n = exchange(*context.port, std::span(context.txBuffer).first(length),
                           context.rxBuffer, kMeasurementReplyLength);
    if (n <= 3) {
        event.outcome = lostOrSilent();
        return reading;
    }
    const auto reply = std::span(context.rxBuffer).first(static_cast<size_t>(n));
    if (!PassesReplyTest(reply)) {
        event.outcome = LineOutcome::DamagedReply;
        return reading;
    }
    // An intact frame of another device or function is not damaged: the
    // device asked did not answer.
    if (!answersRequest(reply, context.txBuffer, true)) {
        event.outcome = LineOutcome::ForeignReply;
        event.foreignAddress = reply[0];
        return reading;
    }
    if (reply[1] & kExceptionFlag) {
        if (n == static_cast<int>(kExceptionReplyLength)) {
            event.outcome = exceptionOutcome(reply[2]);
            event.exceptionCode = reply[2];
        }
        return reading;
    }
    // An intact reply without the four registers is no usable answer.
    if (n != static_cast<int>(kMeasurementReplyLength)) {
        return reading;
    }
    const MeasuredValues values = DecodeMeasurementRegisters(reply.subspan<3, 8>());
    event.outcome = LineOutcome::Answered;
    reading.temperature = values.temperature;
    reading.pressure = values.pressure;
    return reading;
}

uint16_t ReadModel(DeviceContext& context) {
    return readRegister(context, kModelRegister, kModelFailure);
}

uint16_t ReadSerialNumber(DeviceContext& context) {
    return readRegister(context, kSerialNumberRegister, kSerialFailure);
}

uint16_t ReadLowerLimit(DeviceContext& context) {
    return readRegister(context, kLowerLimitRegister, kLimitFailure);
}

uint16_t ReadUpperLimit(DeviceContext& context) {
    return readRegister(context, kUpperLimitRegister, kLimitFailure);
}

int Calibrate(CalibrationKind kind, DeviceContext& context, const ConfirmFn& confirm,
              bool* echoed) {
    if (echoed) {
        *echoed = false;
    }
    uint16_t coil = 0;
    switch (kind) {
        case CalibrationKind::Zero:
            coil = kZeroCalibrationCoil;
            break;
        case CalibrationKind::Range:
            coil = kRangeCalibrationCoil;
            break;
        case CalibrationKind::Factory:
            coil = kFactoryCalibrationCoil;
            break;
        default:
            return 0;
    }
    // Asked before the port is touched: the question must never wait on the line.
    if (!confirm || !confirm(kind)) {
        return 0;
    }
    const size_t length = BuildWriteSingleCoil(context.txBuffer, context.address, coil);
    const auto request = std::span(context.txBuffer).first(length);
    int sent = 0;
    while (sent < kCalibrationAttempts && portOpen(context.port)) {
        ++sent;
        int written = -1;
        const int n =
            exchange(*context.port, request, context.rxBuffer, kCoilReplyLength, &written);
        // The device echoes the request; its CRC bytes stand for the whole echo.
        if (written == static_cast<int>(length) && n == static_cast<int>(kCoilReplyLength) &&
            answersRequest(context.rxBuffer, request) && context.rxBuffer[6] == request[6] &&
            context.rxBuffer[7] == request[7]) {
            if (echoed) {
                *echoed = true;
            }
            break;
        }
    }
    return sent;
}

int WriteDeviceAddress(DeviceContext& context, uint8_t newAddress) {
    return writeRegister(context, kDeviceAddressRegister, newAddress);
}

int WriteBaudCode(DeviceContext& context, uint8_t code) {
    return writeRegister(context, kBaudCodeRegister, code);
}

namespace {

ProbeResult probe(SerialPort& port, uint8_t address,
                  std::optional<std::chrono::milliseconds> answerAllowance) {
    ProbeResult result;
    result.text = "Error";
    if (!port.isOpen()) {
        return result;
    }
    std::array<uint8_t, 128> tx{};
    std::array<uint8_t, 128> rx{};
    const size_t length = BuildReportServerId(tx, address);
    const int n =
        exchange(port, std::span(tx).first(length), rx, kProbeReadLength, nullptr, answerAllowance);
    if (n <= 0) {
        return result;
    }
    if (n > 3 && PassesReplyTest(std::span(rx).first(n)) &&
        !answersRequest(std::span(rx).first(n), std::span(tx).first(length), true)) {
        result.otherDevice = rx[0];
        return result;  // another device's frame: the address asked is silent
    }
    if (n == static_cast<int>(kExceptionReplyLength) && PassesReplyTest(std::span(rx).first(n)) &&
        (rx[1] & kExceptionFlag)) {
        result.exceptionCode = rx[2];
        if (exceptionOutcome(rx[2]) != LineOutcome::Exception) {
            return result;  // the gateway speaks for a device it did not hear
        }
    }
    result.text.clear();
    if (n <= 3 || !PassesReplyTest(std::span(rx).first(n))) {
        result.outcome = ProbeResult::Outcome::Damaged;
        return result;
    }
    // Identification bytes: after the byte count, before the CRC, up to a zero byte.
    std::string id;
    for (int i = 3; i <= n - 3 && rx[i] != 0; ++i) {
        id.push_back(static_cast<char>(rx[i]));
    }
    result.outcome = ProbeResult::Outcome::Identified;
    result.text = std::to_string(address) + " (" + id + ")";
    return result;
}

}  // namespace

ProbeResult ProbeDevice(SerialPort& port, uint8_t address) {
    return probe(port, address, std::nullopt);
}

ProbeResult ProbeDeviceQuickly(SerialPort& port, uint8_t address,
                               std::chrono::milliseconds answerAllowance) {
    return probe(port, address, answerAllowance);
}
