#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

// Parity and stop-bit codes as the stored settings and the line tables use them.
enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

struct LineSettings {
    uint32_t baudRate = 9600;  // 0 opens at 1200
    uint8_t byteSize = 8;      // 5..8; 0 opens with 8
    uint8_t parity = 0;        // Parity code
    uint8_t stopBits = 0;      // StopBits code
};

// The five time-outs, in milliseconds. A read of n bytes ends when n bytes
// have come, when more than readInterval passes between two bytes, or when
// readTotalConstant + readTotalMultiplier * n has passed since it began.
struct PortTimeouts {
    unsigned readInterval = 300;
    unsigned readTotalMultiplier = 30;
    unsigned readTotalConstant = 30;
    unsigned writeTotalMultiplier = 30;
    unsigned writeTotalConstant = 30;
};

// Raised by OpenSerialPort after it has shown its failure; what() is the
// failure text ("Ошибка открытия порта!", "Ошибка заполнения структуры DCB",
// "Ошибка настройки таймаутов", "Ошибка очистки очереди порта").
class SerialPortError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The open serial port. Contract of the transport:
// - read() returns the number of bytes received, 0..n; fewer than n means a
//   time-out ended the read (that is not a failure). -1 means the port failed
//   or has been closed.
// - write() returns the number of bytes written; -1 means the port failed or
//   has been closed.
// - Every transaction holds transactionLock() for its whole exchange, so two
//   threads never interleave on the line.
// Shared-owned: close() may be called while another thread holds a
// reference; that thread then finds the port closed and does no I/O.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    virtual int read(uint8_t* buffer, size_t n) = 0;
    virtual int write(const uint8_t* buffer, size_t n) = 0;
    // Discards both queues and abandons what is pending. False on failure.
    virtual bool purge() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    const std::string& name() const { return name_; }
    const LineSettings& lineSettings() const { return lineSettings_; }
    const PortTimeouts& timeouts() const { return timeouts_; }

    std::mutex& transactionLock() { return transactionLock_; }

  protected:
    std::string name_;
    LineSettings lineSettings_;
    PortTimeouts timeouts_;

  private:
    std::mutex transactionLock_;
};

using SerialPortPtr = std::shared_ptr<SerialPort>;

// Shows a failure of OpenSerialPort to the user (a box captioned "Error" with
// the error icon in the window; a line on stderr in vornctl).
using PortErrorReporter = std::function<void(const std::string& text)>;

// Opens `name` (a device path such as /dev/ttyUSB0 or a pseudo-terminal) with
// the given line parameters and the five time-outs. On failure calls
// `reportError` with the failure text and then throws SerialPortError with the
// same text; it never returns a port that is not open. Another program's
// (or another of our) hold on the port makes it fail with
// "Ошибка открытия порта!". 1.5 stop bits, which this platform cannot set,
// fails with "Ошибка заполнения структуры DCB".
SerialPortPtr OpenSerialPort(uint32_t baudRate, const std::string& name, uint8_t byteSize,
                             uint8_t parity, uint8_t stopBits,
                             const PortErrorReporter& reportError = {});
