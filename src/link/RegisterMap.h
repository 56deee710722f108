#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

// What the transmitter holds, and how its floats sit in its registers.

// Input registers (function 4): two 32-bit floats, each as two registers with
// the low-order half in the lower-numbered one.
constexpr uint16_t kTemperatureRegister = 0x0050;  // 0x0050..0x0051, degrees Celsius
constexpr uint16_t kPressureRegister = 0x0052;     // 0x0052..0x0053, kPa
constexpr uint16_t kMeasurementRegisterCount = 4;

// Holding registers (function 3), 16-bit unsigned.
constexpr uint16_t kLowerLimitRegister = 0x01E2;
constexpr uint16_t kUpperLimitRegister = 0x01E4;
constexpr uint16_t kSerialNumberRegister = 0x01F8;
constexpr uint16_t kModelRegister = 0x01FA;

// Holding registers written with function 16; the value is 0x00 then the byte.
constexpr uint16_t kBaudCodeRegister = 0x00F0;
constexpr uint16_t kDeviceAddressRegister = 0x00FF;

// Coils switched on with function 5.
constexpr uint16_t kZeroCalibrationCoil = 0x0030;     // '0'
constexpr uint16_t kRangeCalibrationCoil = 0x0044;    // 'D'
constexpr uint16_t kFactoryCalibrationCoil = 0x0052;  // 'R'

// Register pair of a float: [0] the low-order half, [1] the high-order half.
inline std::array<uint16_t, 2> FloatToRegisters(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    return {static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16)};
}

inline float FloatFromRegisters(uint16_t low, uint16_t high) {
    return std::bit_cast<float>(static_cast<uint32_t>(high) << 16 | low);
}

struct MeasuredValues {
    float temperature = 0.0f;
    float pressure = 0.0f;
};

// The values in the 8 data bytes of a read of registers 0x0050..0x0053 (the
// reply from its position 3 on), each register high-order byte first.
inline MeasuredValues DecodeMeasurementRegisters(std::span<const uint8_t, 8> data) {
    auto word = [&](size_t i) { return static_cast<uint16_t>(data[i] << 8 | data[i + 1]); };
    return {FloatFromRegisters(word(0), word(2)), FloatFromRegisters(word(4), word(6))};
}
