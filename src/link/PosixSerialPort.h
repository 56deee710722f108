#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/SerialPort.h"

// SerialPort on a POSIX terminal device (Linux: termios2 for any baud rate).
//
// Closing while another thread is inside read() or write(): the descriptor
// lives in a shared Handle that every I/O call takes a reference to for its
// duration. close() drops the port's own reference and signals an eventfd
// that each wait in poll() also watches, so a blocked read or write returns
// -1 at once; the descriptor is closed (and the earlier settings restored)
// when the last reference goes. Thus no thread ever polls or reads a
// descriptor that has been closed, or reused by the system for another file,
// and close() never waits for a transaction. A hang-up found by any I/O call
// does the same as close(), after marking the port lost.
class PosixSerialPort final : public SerialPort {
  public:
    // Opens and configures `name` (a path; a bare name such as ttyUSB0 is
    // looked up in /dev). On failure calls reportError with the failure
    // and throws it; nothing is left open then.
    PosixSerialPort(const std::string& name, const LineSettings& line,
                    const PortErrorReporter& reportError);
    ~PosixSerialPort() override;

    int read(uint8_t* buffer, size_t n) override;
    int readWithFirstByteWait(uint8_t* buffer, size_t n,
                              std::chrono::nanoseconds firstByte) override;
    int write(const uint8_t* buffer, size_t n) override;
    bool setBaudRate(uint32_t baudRate) override;
    bool purge() override;
    void close() override;
    bool isOpen() const override;
    bool lost() const override;

  private:
    struct Handle;
    std::shared_ptr<Handle> acquire() const;
    void markLost();
    int readUntil(uint8_t* buffer, size_t n, std::optional<std::chrono::nanoseconds> firstByte);
    // Waits until the output queue is empty and `onWire` has passed, at most
    // until `deadline`. False when the port was closed or lost meanwhile.
    bool drain(const Handle& handle, std::chrono::steady_clock::time_point onWire,
               std::chrono::steady_clock::time_point deadline);

    mutable std::mutex handleMutex_;
    std::shared_ptr<Handle> handle_;
    std::atomic<bool> lost_{false};
};
