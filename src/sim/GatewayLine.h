#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/LineFormat.h"
#include "sim/ServedLine.h"
#include "sim/SimLog.h"
#include "sim/TelnetServerSide.h"

// The line behind a network gateway of its own, as a box on the plant's
// Ethernet is: its thread takes the TCP clients and talks to the line's
// loop through a socket pair, which is that loop's side of the line.
//   rfc2217: one client at a time (a new one takes the line), Telnet with
//     COM-port control; the rate the client sets is the line's rate.
//   modbus-tcp: clients at once, their MBAP requests served in turn on the
//     line; a device silent for kAnswerLimit after its request has gone
//     out, or whose reply is damaged, gets exception 0x0B.
// Its own commands: "disconnect", "stall", "unstall"; with modbus-tcp also
// "stale", "refuse17", "accept17", "nopath ADDR", "path ADDR", each logged
// as "GATEWAY <command>" once taken.
class GatewayLine final : public ServedLine {
  public:
    enum class Kind { Rfc2217, ModbusTcp };

    static constexpr std::chrono::milliseconds kAnswerLimit{200};

    // Listens on `host`:`port` (0: a free one). Throws UsageError when it cannot.
    GatewayLine(Kind kind, std::string host, uint16_t port, const LineFormat& line, bool echo,
                const SimLog& log);
    ~GatewayLine() override;
    GatewayLine(const GatewayLine&) = delete;
    GatewayLine& operator=(const GatewayLine&) = delete;

    bool plugged() const override { return plugged_; }
    int fd() const override { return lineFd_; }
    uint32_t clientRate() const override { return rate_.load(); }
    void unplug() override;
    void replug() override;
    std::string address() const override;
    bool command(const std::string& text) override;

  private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd = -1;
        uint64_t id = 0;
        std::vector<uint8_t> in;
        TelnetServerSide telnet;
        // The last reply sent, for a gateway that sends it again late.
        std::vector<uint8_t> lastReply;
        uint16_t lastTransaction = 0;
    };
    struct Request {
        uint64_t client = 0;
        uint16_t transaction = 0;
        uint8_t unit = 0;
        std::vector<uint8_t> pdu;
    };
    struct InFlight {
        Request request;
        std::vector<uint8_t> rtu;
        Clock::time_point deadline;
        std::optional<Clock::time_point> lastByte;
        size_t echoLeft = 0;
        std::vector<uint8_t> reply;
    };

    void run();
    void post(std::string text);
    // Posts and returns once the gateway's thread has taken it.
    void postAndWait(std::string text);
    void takeCommands();
    void takeClient();
    void dropClient(size_t index);
    void readClient(size_t index);
    void readLine();
    void startNext(Clock::time_point now);
    void finish(Clock::time_point now);
    void answer(const Request& request, std::vector<uint8_t> pdu, uint8_t unit);
    void exception(const Request& request, uint8_t code);
    std::optional<Clock::time_point> deadline() const;
    // The silence the line keeps before a request.
    Clock::duration requestSilence() const;

    const Kind kind_;
    const std::string host_;
    uint16_t port_;
    const LineFormat line_;
    const bool echo_;
    const SimLog& log_;
    bool plugged_ = true;  // the loop's thread only
    int lineFd_ = -1;      // the loop's side
    int gatewayFd_ = -1;   // this side
    int wakeFd_ = -1;
    std::atomic<uint32_t> rate_{0};

    std::mutex mutex_;
    std::condition_variable taken_;
    std::deque<std::string> commands_;
    uint64_t posted_ = 0;
    uint64_t done_ = 0;
    int nextListener_ = -1;  // made by replug() for the thread to take

    // The gateway's thread only, from here on.
    int listener_ = -1;
    std::vector<Client> clients_;
    uint64_t nextClient_ = 1;
    std::deque<Request> queue_;
    std::optional<InFlight> inFlight_;
    // When the line fell quiet after the last exchange: the next request
    // waits its 3.5 characters from there, as a master must.
    std::optional<Clock::time_point> quietFrom_;
    bool stalled_ = false;
    bool stale_ = false;
    bool refuse17_ = false;
    std::set<uint8_t> noPath_;
    bool stopping_ = false;
    std::thread thread_;
};
