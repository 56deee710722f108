#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// True while some socket of this machine is still connecting to
// 127.0.0.1:`port` (SYN sent, nothing back).
inline bool connectingTo(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
        if (remote == wanted && state == "02") {
            return true;
        }
    }
    return false;
}

// A gateway whose connects hang: it listens with its one place of backlog
// taken, so the kernel drops every later SYN.
class HangingGateway {
  public:
    explicit HangingGateway(uint16_t port)
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
          filler_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ready_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 ::listen(listener_, 0) == 0 &&
                 ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~HangingGateway() {
        ::close(filler_);
        ::close(listener_);
    }
    HangingGateway(const HangingGateway&) = delete;
    HangingGateway& operator=(const HangingGateway&) = delete;
    bool ready() const { return ready_; }

  private:
    int listener_;
    int filler_;
    bool ready_ = false;
};
