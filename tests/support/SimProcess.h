#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Runs vorn-sim, the simulated transmitter line, for the length of a test.
//
//   SimProcess sim({"addr=1,model=1008,serial=4321,behaviour=normal",
//                   "addr=2,behaviour=silent"});
//   auto port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
//   ...
//   EXPECT_EQ(sim.requestCount(2, 0x04), 1);
//
// A device is one --device SETUP of vorn-sim (see `vorn-sim --help`): addr,
// model, serial, lower, upper, id, behaviour = normal | fixed (temperature=,
// pressure=) | silent | badcrc | echo-bad | delay (delay=MS) | exception,
// readdress = immediate | restart, truncate=N.
//
// The constructor returns once the line is ready and throws
// std::runtime_error (with vorn-sim's own message) when it does not start.
// The destructor ends the process by its pid (SIGTERM, then SIGKILL after a
// deadline) and removes its files.
class SimProcess {
  public:
    struct Options {
        uint32_t baud = 9600;
        bool pace = false;                     // requests and replies at the wire rate of `baud`
        bool echo = false;                     // the line hears each request (--echo)
        bool link = false;                     // port() is a --link that survives replug()
        std::vector<std::string> extraArgs{};  // e.g. {"--parity", "even"}
        // The line behind a TCP server on loopback: port() is socket://...,
        // or of the scheme given ("rfc2217", "modbus-tcp").
        bool serve = false;
        std::string serveScheme = "socket";
    };

    explicit SimProcess(const std::vector<std::string>& devices);
    SimProcess(const std::vector<std::string>& devices, const Options& options);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The line to open: the slave side of the simulator's pseudo-terminal,
    // or with Options::link a symbolic link to it that follows it through
    // unplug() and replug().
    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& logPath() const { return logPath_; }

    // The log so far, one entry per line ("RX 01 04 00 50 00 04 F1 D8",
    // "TX ...", "DROP ...", "ADDRESS 1 -> 5 (pending)", "RESTART 1 all", ...).
    std::vector<std::string> logLines() const;
    // The requests received so far with a good CRC, in order.
    std::vector<std::vector<uint8_t>> requests() const;
    // How many of them went to `address`, with `function` unless it is -1.
    int requestCount(int address, int function = -1) const;
    // Waits until requestCount(address, function) reaches `count`; false at
    // the deadline.
    bool waitForRequests(int address, int function, int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits for a log line that starts with `prefix`; false at the deadline.
    bool waitForLogLine(const std::string& prefix,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Switches the device now at `address` off and on (every device when
    // none is given), so a written address or baud code takes effect.
    // Returns once the simulator has done it; throws std::runtime_error when
    // it does not confirm in time.
    void restart(std::optional<uint8_t> address = std::nullopt);

    // Every later reply of the device now at `address` carries `fault`
    // ("other-address", ..., "none"; see `vorn-sim --help`). Returns once the
    // simulator has taken it; throws std::runtime_error when it does not.
    void setFault(uint8_t address, const std::string& fault);

    // The device now at `address` is swapped for one whose serial number is
    // `serial`. Returns once the simulator has done it; throws
    // std::runtime_error when it does not confirm.
    void setSerial(uint8_t address, uint16_t serial);

    // The device now at `address` reads `kPa` from now on, as a calibrator
    // applies it (within SimDevice's small noise), or its own values again
    // with none. Returns once the simulator has taken it; throws
    // std::runtime_error when it does not confirm.
    void setPressure(uint8_t address, std::optional<float> kPa);

    // The line vanishes as an unplugged adapter does, and comes back (at
    // the same port() with Options::link). Each returns once the simulator
    // has done it; throws std::runtime_error when it does not confirm.
    void unplug();
    void replug();

    // With Options::serve: the client's connection closed from the server's
    // side; the server taking connections but never answering, and again
    // answering. Each returns once the simulator has done it; throws
    // std::runtime_error when it does not confirm.
    void disconnect();
    void stall();
    void unstall();

    // Sends a control line ("stale", "nopath 5", ...) and returns once a
    // new log line starts with `confirmation`; throws std::runtime_error
    // when none comes.
    void command(const std::string& line, const std::string& confirmation) {
        control(line, confirmation);
    }

    // The vorn-sim this build made.
    static std::string executable();

  private:
    void start(const std::vector<std::string>& args);
    void stop();
    std::string stderrText() const;
    // Sends a control line and waits for one more log line that starts with
    // `confirmation`.
    void control(const std::string& line, const std::string& confirmation);

    std::string dir_;
    std::string logPath_;
    std::string linkPath_;
    std::string stderrPath_;
    std::string port_;
    pid_t pid_ = -1;
    int control_ = -1;  // vorn-sim's stdin
};
