#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/RunProgram.h"

// Debian's mosquitto for one test, on a free loopback port, with a config
// file of its own: anonymous clients refused, one user with a password file
// made by mosquitto_passwd, nothing kept on disk unless asked. Stopped by
// its pid.
class BrokerProcess {
  public:
    struct Options {
        std::string user = "vorn";
        std::string password = "secret word";
        // Keeps clients' sessions and queued messages across stop() and
        // start(), so a subscriber misses nothing while the broker is away.
        bool persistence = false;
        bool tls = false;  // the listener speaks TLS with a server certificate of a test CA
    };

    explicit BrokerProcess(const Options& options);
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Starts it (again, on the same port); returns once it takes connections.
    // Throws std::runtime_error with its log when it does not.
    void start();
    // SIGTERM, and waits for its end (with persistence, its sessions saved).
    void stop();
    bool running() const { return program_ != nullptr; }

    int port() const { return port_; }
    std::string url() const;
    const Options& options() const { return options_; }
    // A file holding the password, for the collector.
    const std::string& passwordFile() const { return passwordFile_; }
    // With tls: the CA that signed the broker's certificate.
    const std::string& caFile() const { return caFile_; }
    const std::string& dir() const { return dir_; }
    std::string log() const;

  private:
    void makeCertificates();

    Options options_;
    std::string dir_;
    std::string passwordFile_;
    std::string caFile_;
    int port_ = 0;
    std::unique_ptr<BackgroundProgram> program_;
};

// A port on 127.0.0.1 that nothing listens on as the call returns.
int freeLoopbackPort();

// Waits for `done` until `timeout`; the last answer.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
