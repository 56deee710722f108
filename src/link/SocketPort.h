#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "link/LineAddress.h"
#include "link/SerialPort.h"
#include "link/Sockets.h"

// What the ports on a TCP connection share: the connection, its close from
// any thread (a shared handle and a wake that ends every wait), and its
// loss, as a hang-up is a local port's.
class SocketPort : public SerialPort {
  public:
    ~SocketPort() override;

    void close() override;
    bool isOpen() const override;
    bool lost() const override;
    bool checkGone() override;

    // The round trip added to each read's time-out, measured on the
    // connection; zero once closed.
    std::chrono::milliseconds roundTrip() const;

  protected:
    using Handle = OpenSocket;

    // Connects within kConnectLimit; a failure is given to reportError,
    // then thrown (PortStep::Open, OpenFailure::NoSuchPort for a host that
    // does not resolve, refuses or does not answer).
    void connect(const LineAddress& address, const PortErrorReporter& reportError);
    std::shared_ptr<Handle> acquire() const;
    void markLost();

  private:
    mutable std::mutex handleMutex_;
    std::shared_ptr<Handle> handle_;
    std::atomic<bool> lost_{false};
};
