/*
 * Turns a traced Modbus frame into one readable line. TraceLine() puts the local time, the
 * direction and the HexBytes() dump before the text of FrameMeaning(), which picks the request,
 * reply or no-answer wording by the frame's kind. Lengths are checked before fields are read, so a
 * cut or damaged frame still gets a text. A reply is worded with the help of the request traced
 * with it, because a reply to a register read does not carry the register's number.
 */
#include "texts/FrameText.h"

#include <cstdio>
#include <ctime>
#include <span>

#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"

namespace {

std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string hex2(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Returns nullptr for a register that has no name here; registerText() then shows the bare number.
const char* registerName(uint16_t reg) {
    switch (reg) {
        case kModelRegister:
            return "модель";
        case kSerialNumberRegister:
            return "серийный номер";
        case kLowerLimitRegister:
            return "нижний уровень";
        case kUpperLimitRegister:
            return "верхний уровень";
        case kDeviceAddressRegister:
            return "адрес";
        case kBaudCodeRegister:
            return "код скорости";
    }
    return nullptr;
}

std::string registerText(uint16_t reg) {
    const char* name = registerName(reg);
    // The name is tested before it is joined, because making a string from a null pointer is
    // undefined behaviour.
    return "регистр " + hex4(reg) + (name ? std::string(" (") + name + ")" : std::string());
}

const char* coilName(uint16_t coil) {
    switch (coil) {
        case kZeroCalibrationCoil:
            return "калибровка нуля";
        case kRangeCalibrationCoil:
            return "калибровка диапазона";
        case kFactoryCalibrationCoil:
            return "заводская калибровка";
    }
    return nullptr;
}

std::string coilText(uint16_t coil) {
    const char* name = coilName(coil);
    return "катушка " + hex4(coil) + (name ? std::string(" (") + name + ")" : std::string());
}

// Address 0 is the Modbus broadcast address, so it is worded as all devices and not as a number.
std::string deviceText(uint8_t address) {
    return address == 0 ? std::string("всем устройствам") : "устройство " + std::to_string(address);
}

std::string crcText(std::span<const uint8_t> frame) {
    return PassesReplyTest(frame) ? "CRC верна" : "CRC неверна";
}

std::string floatText(float value, int decimals) {
    char text[32];
    // The precision comes from the argument: 21.456 with 2 decimals gives "21.46". A huge value
    // that needs more than 31 characters is cut by snprintf, not written past the buffer.
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
    return text;
}

// Words a request by its function code. Four bytes are the least that hold an address, a function
// and a CRC, so anything shorter is called a fragment and no field of it is read. A bad CRC does
// not stop the decoding here, unlike in replyMeaning(); it is just stated at the end.
std::string requestMeaning(std::span<const uint8_t> f) {
    if (f.size() < 4) {
        return "обрывок запроса (" + std::to_string(f.size()) + " байт)";
    }
    const std::string who = deviceText(f[0]) + ": ";
    std::string what;
    switch (f[1]) {
        case kReadHoldingRegisters:
            // Eight bytes are address, function, two 16-bit words at offsets 2 and 4, and the CRC.
            // A shorter frame leaves `what` empty and gets the general wording below.
            if (f.size() >= 8) {
                const uint16_t reg = WordAt(f, 2);
                const uint16_t count = WordAt(f, 4);
                what = count == 1 ? "чтение, " + registerText(reg)
                                  : "чтение регистров " + hex4(reg) + " ×" + std::to_string(count);
            }
            break;
        case kReadInputRegisters:
            if (f.size() >= 8) {
                const uint16_t reg = WordAt(f, 2);
                // The read that starts at the temperature register and has exactly the
                // measurement's length is named as a measurement; any other start or count is
                // shown as numbers.
                what = reg == kTemperatureRegister && WordAt(f, 4) == kMeasurementRegisterCount
                           ? std::string("чтение измерения")
                           : "чтение входных регистров " + hex4(reg) + " ×" +
                                 std::to_string(WordAt(f, 4));
            }
            break;
        case kWriteSingleCoil:
            if (f.size() >= 8) {
                what = "включение, " + coilText(WordAt(f, 2));
            }
            break;
        case kWriteMultipleRegisters:
            // With one register written the frame is 11 bytes: address, function, register, count,
            // byte count, value, CRC. The value therefore starts at offset 7. For a longer write
            // just this first value is shown.
            if (f.size() >= 11) {
                what =
                    "запись, " + registerText(WordAt(f, 2)) + " = " + std::to_string(WordAt(f, 7));
            }
            break;
        case kReportServerId:
            what = "запрос идентификации";
            break;
    }
    // Reached with an empty text both for a function not listed above and for a listed one whose
    // frame is too short for its fields.
    if (what.empty()) {
        what = "функция " + hex2(f[1]);
    }
    return who + what + ", " + crcText(f);
}

// Words a reply, with `request` as the context it is read in; `request` may be empty. The CRC is
// tested before any field is decoded, so the values shown come from a frame that passed, and the
// closing "CRC верна" needs no second test.
std::string replyMeaning(std::span<const uint8_t> f, std::span<const uint8_t> request) {
    if (f.size() < 4) {
        return "неполный ответ (" + std::to_string(f.size()) + " байт)";
    }
    const std::string who = deviceText(f[0]) + ": ";
    if (!PassesReplyTest(f)) {
        return who + "ответ повреждён, CRC неверна";
    }
    std::string what;
    const uint8_t function = f[1];
    // The reply belongs to the request when the address matches and the function is the same or
    // the same with the exception flag: a request 0x03 is answered by 0x03 or 0x83. The register
    // is not compared.
    const bool toRequest = request.size() >= 2 && request[0] == f[0] &&
                           (request[1] == function || (request[1] | kExceptionFlag) == function);
    // Exceptions go first, because the flagged code would match none of the functions below. Bytes
    // 0C 83 02 and a CRC read as exception 2 on function 0x03; the length test at the top
    // guarantees that f[2] exists.
    if (function & kExceptionFlag) {
        what = "исключение " + std::to_string(f[2]) + " на функцию " +
               hex2(static_cast<uint8_t>(function & ~kExceptionFlag));
    } else if (function == kReadHoldingRegisters && f.size() == 7) {
        // Seven bytes hold one register: address, function, byte count, value at offset 3, CRC.
        // The register's number is taken from the request, and without a matching one of full
        // length the value stands alone.
        const uint16_t value = WordAt(f, 3);
        what = toRequest && request.size() >= 8
                   ? registerText(WordAt(request, 2)) + " = " + std::to_string(value)
                   : "значение " + std::to_string(value);
    } else if (function == kReadInputRegisters && f.size() == 13) {
        // Thirteen bytes are three of header, eight of data and two of CRC; the fixed subspan
        // relies on the length test just made.
        const MeasuredValues values = DecodeMeasurementRegisters(f.subspan<3, 8>());
        what = "температура " + floatText(values.temperature, 2) + " °C, давление " +
               floatText(values.pressure, 3) + " кПа";
    } else if (function == kWriteSingleCoil && f.size() == 8) {
        what = coilText(WordAt(f, 2)) + " включена";
    } else if (function == kWriteMultipleRegisters && f.size() == 8) {
        what = "запись принята, " + registerText(WordAt(f, 2));
    } else if (function == kReportServerId && f.size() >= 5) {
        std::string id;
        // The text starts after the byte count and ends at a zero byte or before the two CRC
        // bytes. Writing i + 2 on the left avoids an unsigned subtraction; a five-byte reply gives
        // an empty text.
        for (size_t i = 3; i + 2 < f.size() && f[i] != 0; ++i) {
            id.push_back(static_cast<char>(f[i]));
        }
        what = "идентификация «" + id + "»";
    } else {
        what = "ответ функции " + hex2(function) + ", " + std::to_string(f.size()) + " байт";
    }
    // A mismatch is told only when there is a request to compare with, so a reply traced without
    // one gets no such remark.
    if (!toRequest && request.size() >= 2) {
        what += ", не ответ на запрос к " + deviceText(request[0]);
    }
    return who + what + ", CRC верна";
}

}  // namespace

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    static const char* const digits = "0123456789ABCDEF";
    std::string text;
    // Two digits and a space for a byte; the last byte has no space, so one character stays
    // unused.
    text.reserve(bytes.size() * 3);
    for (const uint8_t b : bytes) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

std::string FrameMeaning(const TracedFrame& frame) {
    switch (frame.kind) {
        case TracedFrame::Kind::Request:
            return requestMeaning(frame.bytes);
        case TracedFrame::Kind::Reply:
            return replyMeaning(frame.bytes, frame.request);
        case TracedFrame::Kind::NoAnswer:
            break;
    }
    // Only the no-answer kind gets here. The device can be named from the request alone, and is
    // left out when that is empty.
    const std::string who =
        frame.request.empty() ? std::string() : deviceText(frame.request[0]) + ": ";
    return who + "нет ответа за " + std::to_string(frame.waited.count()) + " мс";
}

std::string TraceLine(const TracedFrame& frame) {
    using namespace std::chrono;
    const auto sinceEpoch = frame.time.time_since_epoch();
    // The unit is written in full because the variable `seconds` already hides the chrono name
    // inside its own initializer.
    const std::time_t seconds = duration_cast<std::chrono::seconds>(sinceEpoch).count();
    const auto millis = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    // A missing answer gets the receiving arrow too, since it stands where the reply would.
    const char* arrow = frame.kind == TracedFrame::Kind::Request ? "→" : "←";
    const std::string bytes = frame.bytes.empty() ? std::string("—") : HexBytes(frame.bytes);
    return std::string(time) + "  " + arrow + "  " + bytes + "  " + FrameMeaning(frame);
}
