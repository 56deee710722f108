#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/LineOutcome.h"
#include "link/SerialPort.h"

// The context of transactions with one device. Its buffers are filled outside
// the port's lock, so a context belongs to one thread at a time; a thread that
// talks to the same device meanwhile makes a context of its own.
struct DeviceContext {
    SerialPortPtr port;
    std::array<uint8_t, 128> rxBuffer{};
    std::array<uint8_t, 128> txBuffer{};
    uint8_t address = 0;
};
using DeviceContextPtr = std::shared_ptr<DeviceContext>;

struct MeasurementResult {
    enum class Outcome { NoAnswer, BadCrc, Values };
    Outcome outcome = Outcome::NoAnswer;
    float temperature = 0.0f;  // degrees Celsius, when outcome is Values
    float pressure = 0.0f;     // kPa, when outcome is Values
};

// A measurement read with what the line did: the values when Answered.
struct MeasurementReading {
    LineEvent event;
    float temperature = 0.0f;
    float pressure = 0.0f;
};

// The one place where what happened becomes the failure values of
// ReadMeasurement: Values, BadCrc for a damaged reply, NoAnswer for the rest.
MeasurementResult measurementResultOf(const MeasurementReading& reading);

enum class CalibrationKind { Zero = 0, Range = 1, Factory = 2 };

// Asks the user to confirm a calibration of the kind given. True means Yes.
using ConfirmFn = std::function<bool(CalibrationKind kind)>;

struct ProbeResult {
    enum class Outcome { Identified, NoAnswer, Damaged };
    Outcome outcome = Outcome::NoAnswer;
    std::string text;  // "12 (ABCD)" when Identified; "Error" for no answer; empty when damaged
    // No answer, but an intact frame of this other device came instead (a
    // late reply to an earlier probe).
    std::optional<uint8_t> otherDevice;
    // An exception reply came: its code. A gateway's 0x0A and 0x0B are no
    // answer of the device; any other code is the reply of the address
    // asked, though it identifies nothing (01: function 17 refused).
    std::optional<uint8_t> exceptionCode;
};

// Failure values of the identity reads.
constexpr uint16_t kModelFailure = 0;
constexpr uint16_t kSerialFailure = 0;
constexpr uint16_t kLimitFailure = 0xFFFF;

// Baud codes written by WriteBaudCode: 2400 -> 1, 4800 -> 2, 9600 -> 3,
// 19200 -> 4, anything else -> 0.
uint8_t BaudCodeFor(uint32_t baudRate);

// Every transaction holds the port's transaction lock for its exchange, and
// a closed port makes it fail (no answer) without I/O. Each reads its reply
// into a cleared rxBuffer. A reply that passes the CRC test but is shorter
// than the transaction's normal reply (a Modbus exception reply) is no usable
// answer: NoAnswer, the failure value, -1, or a failed calibration attempt.
// ReadMeasurement gives BadCrc only for 4 or more bytes that fail the test.
//
// A reply also counts only when its address byte is the device asked and its
// function code the one asked (or that code with the exception bit). An
// intact reply from another device or to another function is not damaged,
// it is silence of the device asked: NoAnswer, the failure value, -1, a
// failed calibration attempt, or no answer ("Error") from ProbeDevice.
MeasurementResult ReadMeasurement(DeviceContext& context);
// The same exchange, telling what came instead of the values: an exception
// reply (5 bytes, the function with the exception bit) with its code, an
// intact frame of another device or function with its address, or a port
// that went away under it.
MeasurementReading ReadMeasurementDetailed(DeviceContext& context);
uint16_t ReadModel(DeviceContext& context);         // 0 on failure
uint16_t ReadSerialNumber(DeviceContext& context);  // 0 on failure
uint16_t ReadLowerLimit(DeviceContext& context);    // 0xFFFF on failure
uint16_t ReadUpperLimit(DeviceContext& context);    // 0xFFFF on failure

// Asks `confirm` for a known kind; on Yes sends the coil request up to 5 times until the
// device echoes it. Returns the number of requests sent (0 when not
// confirmed or for an unknown kind); `echoed`, when given, whether the
// device echoed one.
int Calibrate(CalibrationKind kind, DeviceContext& context, const ConfirmFn& confirm,
              bool* echoed = nullptr);

// 0 accepted; -1 no usable reply; -2 CRC mismatch.
int WriteDeviceAddress(DeviceContext& context, uint8_t newAddress);
int WriteBaudCode(DeviceContext& context, uint8_t code);

ProbeResult ProbeDevice(SerialPort& port, uint8_t address);
// The probe of a quick search: no answer unless the reply begins within the
// probe's wire time and `answerAllowance`, counted from the start of the
// request; a reply that has begun is read with the port's usual time-outs.
ProbeResult ProbeDeviceQuickly(SerialPort& port, uint8_t address,
                               std::chrono::milliseconds answerAllowance);
