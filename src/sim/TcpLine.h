#pragma once

#include <cstdint>
#include <string>

#include "sim/ServedLine.h"

// Listens on `host`:`port`, non-blocking; port 0 takes a free one and is
// set to it. Throws UsageError when it cannot.
int ListenTcp(const std::string& host, uint16_t& port);
// "scheme://host:port", an IPv6 host in brackets.
std::string ServedAddress(const char* scheme, const std::string& host, uint16_t port);

// The line served as a transparent TCP server serves a serial port: the
// client's bytes are the line's requests and the replies go back as they
// are (socket://). One client at a time: a new connection takes the line
// from the one before, as a master that reconnects after a failure must be
// able to.
class TcpLine final : public ServedLine {
  public:
    // Listens on `host`:`port`; port 0 takes a free one. Throws UsageError
    // when it cannot.
    TcpLine(std::string host, uint16_t port);
    ~TcpLine() override;
    TcpLine(const TcpLine&) = delete;
    TcpLine& operator=(const TcpLine&) = delete;

    bool plugged() const override { return listener_ >= 0; }
    int fd() const override { return client_; }
    int acceptFd() const override { return listener_; }
    std::string accept() override;
    bool clientGone() override;
    // A network client sets no rate: every device hears it.
    uint32_t clientRate() const override { return 0; }
    // Stops listening and drops the client: connections are refused, as
    // while a device server restarts.
    void unplug() override;
    // Listens again on the same port.
    void replug() override;
    std::string address() const override;

    // Closes the client's connection from this side; false when there is none.
    bool disconnect();

  private:
    void listen();
    void closeClient();

    std::string host_;
    uint16_t port_;
    int listener_ = -1;
    int client_ = -1;
};
