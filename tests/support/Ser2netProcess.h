#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// Debian's ser2net in front of a serial line, on a free loopback port, for
// the length of a test. Its configuration lives in a scratch folder.
class Ser2netProcess {
  public:
    enum class Mode { Raw, Rfc2217 };

    // The program, or nothing when it is not installed.
    static std::optional<std::string> executable();

    // Serves `device` (a pseudo-terminal's path) at `baud` 8N1. Returns once
    // the port takes connections; throws std::runtime_error when it does not.
    // `prompt`: each byte goes on to the network at once, without Nagle's
    // wait nor ser2net's own wait for more characters (chardelay), as the
    // README advises for Modbus RTU.
    Ser2netProcess(const std::string& device, Mode mode, uint32_t baud = 9600, bool prompt = false);
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // socket://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT.
    const std::string& address() const { return address_; }

  private:
    std::string dir_;
    std::string address_;
    pid_t pid_ = -1;
};
