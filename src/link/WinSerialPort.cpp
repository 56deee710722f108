#include "link/WinSerialPort.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// Reports and throws the failure of `step`, with the system's last error.
[[noreturn]] void fail(const PortErrorReporter& reportError, PortStep step,
                       OpenFailure reason = OpenFailure::None) {
    const SerialPortError failure(step, reason, static_cast<int>(::GetLastError()));
    if (reportError) {
        reportError(failure);
    }
    throw failure;
}

// "COM10" and up open only by their device path; the path works for all.
std::string devicePath(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0) {
        return name;
    }
    return "\\\\.\\" + name;
}

// One name per port, whichever way it was spelt: "com7", "\\.\COM7".
std::string holderName(const std::string& name) {
    std::string port = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    for (char& c : port) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '\\') {
            c = '/';
        }
    }
    return "Local\\vorn-serial-port-" + port;
}

// What ReadFile and WriteFile report once the device has gone (a USB
// adapter pulled out).
bool goneError(DWORD error) {
    return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_DEV_NOT_EXIST || error == ERROR_GEN_FAILURE ||
           error == ERROR_ACCESS_DENIED || error == ERROR_NOT_READY;
}

}  // namespace

struct WinSerialPort::Handle {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE closed = nullptr;  // manual-reset: set by close()
    HANDLE holder = nullptr;  // the port's named object, while it is open
    DCB saved{};
    bool restore = false;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (restore) {
            ::SetCommState(port, &saved);
        }
        if (port != INVALID_HANDLE_VALUE) {
            ::CloseHandle(port);
        }
        if (closed) {
            ::CloseHandle(closed);
        }
        if (holder) {
            ::CloseHandle(holder);
        }
    }

    bool isClosed() const { return ::WaitForSingleObject(closed, 0) == WAIT_OBJECT_0; }
};

OpenFailure OpenFailureForWinError(unsigned long error) {
    switch (error) {
        // A COM port held by another program answers "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenFailure::Busy;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DEV_NOT_EXIST:
            return OpenFailure::NoSuchPort;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_HANDLE:
            return OpenFailure::NotAPort;
        default:
            return OpenFailure::Other;
    }
}

WinSerialPort::WinSerialPort(const std::string& name, const LineSettings& line,
                             const PortErrorReporter& reportError) {
    name_ = name;
    lineSettings_ = line;
    if (lineSettings_.baudRate == 0) {
        lineSettings_.baudRate = 1200;
    }
    if (lineSettings_.byteSize == 0) {
        lineSettings_.byteSize = 8;
    }

    auto handle = std::make_shared<Handle>();
    // No sharing: a second opener, ours or another program's, is refused.
    handle->port = ::CreateFileA(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (handle->port == INVALID_HANDLE_VALUE) {
        fail(reportError, PortStep::Open, OpenFailureForWinError(::GetLastError()));
    }
    // Windows' own serial driver refuses a second opener by itself; Wine,
    // and drivers that share, do not. A named object that lives while the
    // port is open refuses it to every program of ours there too.
    handle->holder = ::CreateMutexA(nullptr, FALSE, holderName(name).c_str());
    if (!handle->holder || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        fail(reportError, PortStep::Open, OpenFailure::Busy);
    }
    handle->closed = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!handle->closed) {
        fail(reportError, PortStep::Open, OpenFailure::Other);
    }

    handle->saved.DCBlength = sizeof(DCB);
    if (!::GetCommState(handle->port, &handle->saved)) {
        // A file or another device that is no serial port.
        fail(reportError, PortStep::Settings, OpenFailure::NotAPort);
    }
    DCB dcb = handle->saved;
    dcb.BaudRate = lineSettings_.baudRate;
    dcb.ByteSize = lineSettings_.byteSize;
    // The stored codes are the system's own parity and stop-bit codes.
    dcb.Parity = lineSettings_.parity;
    dcb.StopBits = lineSettings_.stopBits;
    dcb.fBinary = TRUE;
    dcb.fParity = lineSettings_.parity != NOPARITY;
    // A two-wire bus behind an adapter: no handshake, no character tricks.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(handle->port, &dcb)) {
        fail(reportError, PortStep::Settings);
    }
    handle->restore = true;

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = timeouts_.readInterval;
    timeouts.ReadTotalTimeoutMultiplier =
        ReadTotalMultiplierFor(lineSettings_, timeouts_.readTotalMultiplier);
    timeouts.ReadTotalTimeoutConstant = timeouts_.readTotalConstant;
    timeouts.WriteTotalTimeoutMultiplier = timeouts_.writeTotalMultiplier;
    timeouts.WriteTotalTimeoutConstant = timeouts_.writeTotalConstant;
    if (!::SetCommTimeouts(handle->port, &timeouts)) {
        fail(reportError, PortStep::Timeouts);
    }

    if (!::PurgeComm(handle->port, kPurgeAll)) {
        fail(reportError, PortStep::Purge);
    }
    handle_ = std::move(handle);
}

WinSerialPort::~WinSerialPort() {
    close();
}

std::shared_ptr<WinSerialPort::Handle> WinSerialPort::acquire() const {
    std::lock_guard lock(handleMutex_);
    return handle_;
}

bool WinSerialPort::isOpen() const {
    return acquire() != nullptr;
}

bool WinSerialPort::lost() const {
    return lost_;
}

bool WinSerialPort::lostOn(unsigned long error) {
    if (!goneError(error)) {
        return false;
    }
    lost_ = true;
    close();
    return true;
}

void WinSerialPort::close() {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(handleMutex_);
        handle.swap(handle_);
    }
    if (handle) {
        ::SetEvent(handle->closed);
        ::CancelIoEx(handle->port, nullptr);
    }
    // The handle is closed here, or by the last I/O call still using it.
}

int WinSerialPort::read(uint8_t* buffer, size_t n) {
    const auto handle = acquire();
    if (!handle) {
        return -1;
    }
    // The driver ends the read by the COMMTIMEOUTS set at opening.
    DWORD got = 0;
    const BOOL ok = ::ReadFile(handle->port, buffer, static_cast<DWORD>(n), &got, nullptr);
    if (!ok) {
        lostOn(::GetLastError());
        return -1;
    }
    if (handle->isClosed()) {
        return -1;
    }
    if (got > 0) {
        noteLineBusy(Clock::now());
    }
    return static_cast<int>(got);
}

int WinSerialPort::write(const uint8_t* buffer, size_t n) {
    const auto handle = acquire();
    if (!handle) {
        return -1;
    }
    const auto start = Clock::now();
    DWORD sent = 0;
    const BOOL ok = ::WriteFile(handle->port, buffer, static_cast<DWORD>(n), &sent, nullptr);
    if (!ok) {
        lostOn(::GetLastError());
        return -1;
    }
    // WriteFile may return once the bytes are queued: the reply's time-out
    // must not run while the request is still on the wire.
    const auto limit = std::chrono::milliseconds(
        timeouts_.writeTotalConstant + static_cast<uint64_t>(timeouts_.writeTotalMultiplier) * n);
    const auto onWire = start + WireTime(lineSettings_, sent);
    const auto deadline = onWire + limit;
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        const DWORD queued = ::ClearCommError(handle->port, &errors, &status) ? status.cbOutQue : 0;
        const auto now = Clock::now();
        if ((queued == 0 && now >= onWire) || now >= deadline) {
            break;
        }
        auto until = std::max(onWire, now + WireTime(lineSettings_, queued));
        until = std::min(std::max(until, now + std::chrono::milliseconds(1)), deadline);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (::WaitForSingleObject(handle->closed, static_cast<DWORD>(wait.count())) ==
            WAIT_OBJECT_0) {
            return -1;
        }
    }
    if (handle->isClosed()) {
        return -1;
    }
    noteLineBusy(Clock::now());
    return static_cast<int>(sent);
}

bool WinSerialPort::purge() {
    const auto handle = acquire();
    return handle && ::PurgeComm(handle->port, kPurgeAll);
}

std::vector<std::string> WindowsSerialPortNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD valueNameSize = sizeof valueName;
        BYTE data[256];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG r =
            ::RegEnumValueA(key, index, valueName, &valueNameSize, nullptr, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        data[dataSize] = 0;
        const std::string name(reinterpret_cast<const char*>(data));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    ::RegCloseKey(key);
    // By number where both are COMn, so COM2 comes before COM10.
    auto number = [](const std::string& name) -> long {
        if (name.rfind("COM", 0) != 0 || name.size() == 3 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos) {
            return -1;
        }
        return std::stol(name.substr(3));
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const long na = number(a);
        const long nb = number(b);
        if (na >= 0 && nb >= 0 && na != nb) {
            return na < nb;
        }
        return a < b;
    });
    return names;
}

SerialPortPtr OpenLocalSerialPort(const std::string& name, const LineSettings& line,
                                  const PortErrorReporter& reportError) {
    return std::make_shared<WinSerialPort>(name, line, reportError);
}
