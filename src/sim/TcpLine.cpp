/*
 * Serves the line on one listening socket and at most one client socket, with -1 in either
 * descriptor meaning it is closed. The constructor listens at once, so a TcpLine that exists has
 * already bound its address, and the destructor closes both sockets through unplug(). A connection
 * taken by accept() becomes the client that fd() hands out. Losing the client leaves the listener
 * open for the next one, while unplug() closes both until replug() listens again.
 */
#include "sim/TcpLine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/UsageError.h"

TcpLine::TcpLine(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {
    listen();
}

TcpLine::~TcpLine() {
    unplug();
}

int ListenTcp(const std::string& host, uint16_t& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
        throw UsageError("--serve: " + host + ": " + ::gai_strerror(r));
    }
    int listener = -1;
    int error = 0;
    // Tries each resolved address in turn and stops at the first that can listen, so a host with
    // both IPv6 and IPv4 addresses is served on one of them.
    for (const addrinfo* a = found; a && listener < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // The same port again after a restart, while old connections linger.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
            // Saved before close(), which may overwrite errno; the message below reports the last
            // address that failed.
            error = errno;
            ::close(fd);
            continue;
        }
        listener = fd;
    }
    ::freeaddrinfo(found);
    if (listener < 0) {
        throw UsageError("--serve: " + host + ":" + service + ": " + std::strerror(error));
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // For port 0 the system's choice is written back through the reference. TcpLine passes port_
    // itself, so address() prints the real port and a later replug() binds the same one.
    if (port == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
        port = ntohs(bound.ss_family == AF_INET6
                         ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                         : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    }
    return listener;
}

std::string ServedAddress(const char* scheme, const std::string& host, uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return std::string(scheme) + "://" + (ipv6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

void TcpLine::listen() {
    listener_ = ListenTcp(host_, port_);
}

std::string TcpLine::accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // With no connection taken, the present client is left as it was.
    if (fd < 0) {
        return {};
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Must be read before closeClient(), which resets client_ to -1.
    const bool replaced = client_ >= 0;
    closeClient();
    client_ = fd;
    return replaced ? "CONNECT (the earlier client dropped)" : "CONNECT";
}

void TcpLine::closeClient() {
    if (client_ >= 0) {
        ::close(client_);
        client_ = -1;
    }
}

bool TcpLine::clientGone() {
    closeClient();
    return true;
}

bool TcpLine::disconnect() {
    if (client_ < 0) {
        return false;
    }
    closeClient();
    return true;
}

void TcpLine::unplug() {
    closeClient();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

void TcpLine::replug() {
    // Does nothing while already listening, so the open listener is not overwritten and lost. If
    // listen() throws, listener_ stays -1 and a later call can try again.
    if (listener_ < 0) {
        listen();
    }
}

std::string TcpLine::address() const {
    return ServedAddress("socket", host_, port_);
}
