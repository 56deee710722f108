#pragma once

#include <atomic>
#include <chrono>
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
    // The adapter hears its own requests (a two-wire line that echoes): each
    // transaction reads the request back and drops it before the reply,
    // until the line shows that it does not echo (SerialPort::lineEcho()).
    bool echo = false;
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

// How long `bytes` characters take on the wire at the line's settings: a
// start bit, the data bits, a parity bit unless parity is none, and the stop
// bits (1.5 counted as 2). Baud rate 0 and byte size 0 count as 1200 and 8.
std::chrono::nanoseconds WireTime(const LineSettings& line, size_t bytes);

// The silence a device needs before a request to see where it begins: 3.5
// characters' wire time, and never less than 1.75 ms (the fixed silence
// above 19200 bit/s).
std::chrono::nanoseconds RequestSilence(const LineSettings& line);

// The read total time-out per byte, in milliseconds, for a driver that keeps
// the time-outs itself: `nominal`, or twice a character's wire time when that
// is longer, so the driver's total is the one read() promises below.
unsigned ReadTotalMultiplierFor(const LineSettings& line, unsigned nominal);

// The step of opening a port that failed.
enum class PortStep {
    Open,      // the device itself, its lock or its exclusive flag
    Settings,  // the line settings (rate, bits, parity, stop bits)
    Timeouts,  // what the time-outs need of the system
    Purge,     // emptying the queues
};

// Why a port could not be opened, beside the step.
enum class OpenFailure {
    None,        // not an opening failure, or no reason known
    NoAccess,    // the user may not open the device
    Busy,        // another program (or another of ours) holds it
    NoSuchPort,  // nothing at that name
    NotAPort,    // something that is no serial port
    Other,
};

// The reason for an errno value of open(), flock() or the terminal requests.
OpenFailure OpenFailureForErrno(int errorNumber);

// Raised by OpenSerialPort: the step that failed, the reason when the
// system gave one, and the system's error number (errno, or GetLastError()
// on Windows; 0 when there is none). Each program words it itself; what()
// is a short English text for logs.
class SerialPortError : public std::runtime_error {
  public:
    explicit SerialPortError(PortStep step, OpenFailure reason = OpenFailure::None,
                             int systemError = 0);

    PortStep step() const { return step_; }
    OpenFailure reason() const { return reason_; }
    int systemError() const { return systemError_; }

  private:
    PortStep step_;
    OpenFailure reason_;
    int systemError_;
};

// What the exchanges on a port set to echo have shown of its line.
enum class LineEcho : uint8_t {
    Unknown,  // nothing yet that tells
    Heard,    // the requests come back before their replies
    Absent,   // the line does not echo: no echo is read back any more
};

// The open serial port. Contract of the transport:
// - read() returns the number of bytes received, 0..n; fewer than n means a
//   time-out ended the read (that is not a failure). -1 means the port failed
//   or has been closed. Its total time-out is 30 + 30 n ms, but never less
//   than 30 ms plus twice the wire time of the n bytes at the line's rate
//   (the reply, and as much again for the device to turn round), so slow
//   lines get the time their replies need; from 1200 bit/s up it is exactly
//   30 + 30 n.
// - write() returns the number of bytes written, once they have left the
//   wire: it waits for the output queue to drain, and in any case until
//   their wire time has passed since it began, because some drivers (and
//   every pseudo-terminal) report an empty queue at once. So the reply's
//   time-out, which starts with the next read(), never runs while the
//   request is still being sent. -1 means the port failed or has been
//   closed.
// - A hang-up of the device (a USB adapter unplugged, the far side of a
//   pseudo-terminal gone) ends the read or write at once with -1 and makes
//   the port lost: lost() is true from then on, isOpen() false, every read
//   and write returns -1 at once, and the descriptor is released, so the
//   device node is free for the adapter's return. Closing a lost port is
//   harmless.
// - Every transaction holds transactionLock() for its whole exchange, so two
//   threads never interleave on the line.
// Shared-owned: close() may be called while another thread holds a
// reference; that thread then finds the port closed and does no I/O.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    virtual int read(uint8_t* buffer, size_t n) = 0;
    // As read(), except that a read with no byte `firstByte` after it began
    // ends there with 0; a reply that has begun is read on as read() does.
    // A port without the capability waits as read() does.
    virtual int readWithFirstByteWait(uint8_t* buffer, size_t n,
                                      std::chrono::nanoseconds firstByte) {
        (void)firstByte;
        return read(buffer, n);
    }
    virtual int write(const uint8_t* buffer, size_t n) = 0;
    // Sets another baud rate on the open port, the other line settings
    // unchanged; takes transactionLock(), so the caller must not hold it.
    // False when the port is closed or refuses the rate.
    virtual bool setBaudRate(uint32_t baudRate) {
        (void)baudRate;
        return false;
    }
    // Discards both queues and abandons what is pending. False on failure.
    virtual bool purge() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The device went away under the port (see the contract above).
    virtual bool lost() const = 0;
    // Whether the port has gone while the line was quiet, as far as can be
    // told without a transaction (a connection that the far side or the
    // network ended); such a port is lost from then on. A port that learns
    // it only from a transaction says lost().
    virtual bool checkGone() { return lost(); }

    const std::string& name() const { return name_; }
    const LineSettings& lineSettings() const { return lineSettings_; }
    const PortTimeouts& timeouts() const { return timeouts_; }

    std::mutex& transactionLock() { return transactionLock_; }

    // Sleeps until the line has been quiet for RequestSilence() since the
    // last byte this port wrote left the wire or the last byte it read came.
    // Every request waits here first, under transactionLock().
    void awaitRequestSilence();

    // Learnt by the transactions, under transactionLock(), on a port set to
    // echo; any thread may read it.
    LineEcho lineEcho() const { return lineEcho_.load(); }
    void setLineEcho(LineEcho echo) { lineEcho_.store(echo); }
    // True once a port set to echo has found that its line does not echo.
    bool echoMissing() const { return lineEcho() == LineEcho::Absent; }

  protected:
    // The line carried a frame's byte until `at`: a byte read came then, or
    // a byte written has left the wire by then.
    void noteLineBusy(std::chrono::steady_clock::time_point at);

    std::string name_;
    LineSettings lineSettings_;
    PortTimeouts timeouts_;

  private:
    std::mutex transactionLock_;
    std::atomic<LineEcho> lineEcho_{LineEcho::Unknown};
    // When the line's last frame ended, as steady_clock ticks; none yet.
    std::atomic<std::chrono::steady_clock::rep> lineBusyUntil_{
        std::chrono::steady_clock::time_point::min().time_since_epoch().count()};
};

using SerialPortPtr = std::shared_ptr<SerialPort>;

// Shows a failure of OpenSerialPort to the user before it is thrown.
using PortErrorReporter = std::function<void(const SerialPortError& failure)>;

// Opens `name` (a device path such as /dev/ttyUSB0 or a pseudo-terminal) with
// the given line parameters and the five time-outs. On failure calls
// `reportError` with the failure and then throws it; it never returns a port
// that is not open.
// Another program's (or another of our) hold on the port makes it fail at
// PortStep::Open with the reason Busy, root or not: a port whose
// advisory lock (flock) another descriptor holds, or whose exclusive flag
// (TIOCEXCL) is set while another living process has it open, is refused.
// The process holding a pseudo-terminal's master side is no such process,
// so a flag left by a holder that crashed does not keep the port busy.
// 1.5 stop bits, which this platform cannot set, fail at PortStep::Settings.
SerialPortPtr OpenSerialPort(const std::string& name, const LineSettings& line,
                             const PortErrorReporter& reportError = {});
// A serial port of this machine, never a network address.
SerialPortPtr OpenLocalSerialPort(const std::string& name, const LineSettings& line,
                                  const PortErrorReporter& reportError = {});
// The same with the line's parameters one by one, and no echo.
SerialPortPtr OpenSerialPort(uint32_t baudRate, const std::string& name, uint8_t byteSize,
                             uint8_t parity, uint8_t stopBits,
                             const PortErrorReporter& reportError = {});
