#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/SerialPort.h"

// SerialPort on the Win32 communications API: a synchronous handle opened
// without sharing, the line in a DCB, the read and write time-outs in
// COMMTIMEOUTS, so the driver itself ends every read.
//
// Closing while another thread is inside read() or write(): as on POSIX the
// handle lives in a shared Handle that each I/O call holds for its duration,
// so it is closed only when the last of them has returned. close() cancels
// the transfers under way (CancelIoEx) and signals an event that write()'s
// wait for the wire watches; a transfer the driver does not cancel still
// ends by its time-out, and then reports -1.
class WinSerialPort final : public SerialPort {
  public:
    // Opens `name` ("COM7"; "\\.\COM7" is taken as it is). On failure calls
    // reportError with the failure and throws it; nothing is left open then.
    WinSerialPort(const std::string& name, const LineSettings& line,
                  const PortErrorReporter& reportError);
    ~WinSerialPort() override;

    int read(uint8_t* buffer, size_t n) override;
    int write(const uint8_t* buffer, size_t n) override;
    bool purge() override;
    void close() override;
    bool isOpen() const override;
    bool lost() const override;

  private:
    struct Handle;
    std::shared_ptr<Handle> acquire() const;
    // Ends the port after the device went away; true when `error` says so.
    bool lostOn(unsigned long error);

    mutable std::mutex handleMutex_;
    std::shared_ptr<Handle> handle_;
    std::atomic<bool> lost_{false};
};

// The reason for a GetLastError() value of CreateFile or the comm calls.
OpenFailure OpenFailureForWinError(unsigned long error);

// The serial ports the system has mapped (the values of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), sorted by number: COM2 before COM10.
std::vector<std::string> WindowsSerialPortNames();
