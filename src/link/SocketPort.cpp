/*
 * Manages the life of a TCP connection that several threads may use at once. Each user takes its
 * own reference to the handle through acquire(), so close() merely detaches the handle and wakes
 * the waiters, and the socket itself is closed when the last reference goes.
 */
#include "link/SocketPort.h"

#include <cerrno>

#include "link/TcpConnection.h"

SocketPort::~SocketPort() {
    close();
}

void SocketPort::connect(const LineAddress& address, const PortErrorReporter& reportError) {
    auto fail = [&](const SerialPortError& failure) {
        if (reportError) {
            reportError(failure);
        }
        throw failure;
    };
    auto handle = std::make_shared<Handle>();
    try {
        handle->fd = ConnectTcp(address.host, address.port);
    } catch (const SerialPortError& e) {
        fail(e);
    }
    if (!handle->wake.valid()) {
        fail(SerialPortError(PortStep::Timeouts, OpenFailure::None, errno));
    }
    // The handle is published only once connected, so isOpen() stays false until then; on a
    // failure above, the local handle closes whatever socket it holds.
    std::lock_guard lock(handleMutex_);
    handle_ = std::move(handle);
}

std::shared_ptr<SocketPort::Handle> SocketPort::acquire() const {
    std::lock_guard lock(handleMutex_);
    return handle_;
}

bool SocketPort::isOpen() const {
    return acquire() != nullptr;
}

bool SocketPort::lost() const {
    return lost_;
}

bool SocketPort::checkGone() {
    if (const auto handle = acquire(); handle && PeerHasGone(handle->fd)) {
        markLost();
    }
    return lost_;
}

void SocketPort::markLost() {
    // Set before the close, so a thread that finds the port closed by this call also finds it
    // lost.
    lost_ = true;
    close();
}

void SocketPort::close() {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(handleMutex_);
        // The swap lets one caller take the handle; a second close() finds null and does nothing.
        // Waking and releasing then happen outside the lock.
        handle.swap(handle_);
    }
    if (handle) {
        handle->wake.signal();
    }
}

std::chrono::milliseconds SocketPort::roundTrip() const {
    const auto handle = acquire();
    return handle ? MeasuredRoundTrip(handle->fd) : std::chrono::milliseconds::zero();
}
