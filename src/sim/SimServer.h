#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/FrameAssembler.h"
#include "sim/LineFaults.h"
#include "sim/ServedLine.h"
#include "sim/SignalPipe.h"
#include "sim/SimLine.h"
#include "sim/SimLog.h"
#include "sim/SimOptions.h"

// The event loop of vorn-sim: reads requests from the master side of the
// line, answers them at the right moment, and takes control commands from
// stdin ("restart [ADDR]", "fault ADDR KIND", "unplug", "replug", "quit")
// and signals (SIGUSR1 restarts every device; SIGINT, SIGTERM and SIGHUP end
// the loop). In front of a TCP server (ServedLine) it also takes
// "disconnect" (the client's connection closed from this side), "stall"
// (connections taken, requests never read nor answered) and "unstall".
class SimServer {
  public:
    using Clock = std::chrono::steady_clock;

    SimServer(const SimOptions& options, ServedLine& served, const SimLog& log);

    // Runs until told to stop. `controlFd` is read for commands until it
    // ends (-1: none).
    void run(int controlFd, SignalPipe& signals);

  private:
    struct Chunk {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        std::string logText;  // "TX ..." with the first bytes of a reply
    };

    std::optional<Clock::time_point> nextDeadline() const;
    void readLine(Clock::time_point now);
    void handleEvents(const std::vector<FrameAssembler::Event>& events, Clock::time_point now);
    // Schedules the reply in the pieces its fault makes of it.
    void scheduleWithFault(SimLine::Reply reply, Clock::time_point received,
                           Clock::time_point firstByte, std::span<const uint8_t> request);
    void schedule(std::vector<uint8_t> reply, std::chrono::milliseconds delay,
                  Clock::time_point received, Clock::time_point firstByte, size_t requestSize);
    void echo(std::span<const uint8_t> bytes, Clock::time_point now);
    void unplug();
    void replug();
    void emitDue(Clock::time_point now);
    void readControl(int fd, bool& open);
    void command(const std::string& text);
    void pressureCommand(const std::string& text);
    void handleSignal(int number);

    const LineFormat line_;
    const bool pace_;
    const bool echo_;
    const bool strictGaps_;
    ServedLine& served_;
    const SimLog& log_;
    SimLine devices_;
    FrameAssembler assembler_;
    LineFaults faults_;
    std::deque<Chunk> output_;
    Clock::time_point lastDue_{};
    const Clock::time_point epoch_ = Clock::now();
    // No client has the line open: look again after this moment.
    std::optional<Clock::time_point> idleUntil_;
    std::string controlBuffer_;
    bool stopping_ = false;
    bool stalled_ = false;
    unsigned earlyRequests_ = 0;
};
