#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "line/PollSchedule.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"

// One poll of one device, as the owner of the line reports it.
struct PollReport {
    PolledDevice device;
    MeasurementReading reading;
    // When the reply ended (or its time-outs ran out).
    std::chrono::system_clock::time_point time;
    // How long the exchange held the line.
    std::chrono::nanoseconds busy{0};
    // The device's state after this poll: the reading's outcome, or
    // BackedOff once it is asked less often.
    LineOutcome state = LineOutcome::NoAnswer;
    uint64_t answers = 0;  // since the port opened
    uint64_t misses = 0;
};

// What the owner of the line tells; called on the owner's own thread.
class LineEvents {
  public:
    virtual void polled(const PollReport& report) = 0;
    // The port went away under a transaction (an adapter unplugged): no more
    // polls until a port is set again.
    virtual void portLost(const SerialPortPtr& port) = 0;

  protected:
    ~LineEvents() = default;
};

class LineOwner;

// The line as a task holds it, on the owner's thread.
class LineAccess {
  public:
    // The port the task runs on; closed when it has been closed or lost
    // meanwhile, and then every transaction fails at once without I/O. Never
    // null: without a port it is one that is never open.
    const SerialPortPtr& port() const { return port_; }
    // A context for `address` on the port, for the transactions.
    DeviceContext context(uint8_t address) const;
    // The rate of the task's next transactions; 0 is the port's own. The
    // port is switched when the rate differs from the one it has.
    void setRate(uint32_t rate);
    uint32_t rate() const { return rate_; }
    // Lets due polls and waiting commands have the line, then sets the
    // task's rate again. Long tasks (a search) call it between their
    // transactions. False when the task should end: the owner is stopping,
    // or the port is closed or lost.
    bool yieldToPolls();

  private:
    friend class LineOwner;
    LineAccess(LineOwner& owner, SerialPortPtr port) : owner_(owner), port_(std::move(port)) {}
    LineOwner& owner_;
    SerialPortPtr port_;
    uint32_t rate_ = 0;
};

// The one owner of the open port: every transaction on the line runs here,
// one at a time, on the owner's own thread. It polls every listed device
// once a period (PollSchedule: in list order, a silent device less and less
// often), and runs the tasks it is handed between polls:
// - a command (identity reads, an address or baud-rate write, a
//   calibration) gets the line after at most the transaction under way, and
//   keeps it until it ends;
// - a background task (a search) runs after the commands, and lets due
//   polls and new commands in between its transactions (yieldToPolls()).
//   However busy the polls keep the line, it waits for at most one round of
//   them (each listed device polled once, plus the poll under way): at
//   1200 bit/s with 8 devices, about 1.5 s.
// Polling resumes by itself after them. Each device is polled at its own
// rate; the port is switched for it and back for the tasks.
//
// Callers hand it the port, the devices and tasks from any thread. What
// comes back comes through LineEvents and the tasks' own code, on the
// owner's thread; a window turns them into queued calls of its own.
class LineOwner {
  public:
    using Task = std::function<void(LineAccess& line)>;

    explicit LineOwner(LineEvents& events,
                       std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    // Ends the thread; tasks not yet run are run without a port.
    ~LineOwner();
    LineOwner(const LineOwner&) = delete;
    LineOwner& operator=(const LineOwner&) = delete;

    // The port to own (null: none). A new port restarts every device's
    // schedule and counts. The old port is not closed here: its owner
    // closes it, which ends a transaction under way on it at once. A port
    // let go of (here or by stop()) is back at the rate it came with.
    void setPort(SerialPortPtr port);
    void setDevices(std::vector<PolledDevice> devices);
    void setPeriod(std::chrono::milliseconds period);

    // Tasks always run, in the order handed, also when the port has gone
    // meanwhile (their transactions then fail at once), so whoever waits
    // for their result gets one.
    void command(Task task);
    void background(Task task);

    // Ends the thread after the transaction under way; what is queued is
    // run without a port. Idempotent.
    void stop();

    // Not yet run or running: commands and background tasks.
    size_t pendingTasks() const;

  private:
    friend class LineAccess;
    using Clock = std::chrono::steady_clock;

    void run();
    // One due poll, if any; true when one ran. Caller holds no lock.
    bool pollOnce();
    // The first background task, when it has waited its round of polls.
    bool backgroundDue();
    // Runs every command waiting; true when one ran.
    bool runCommands();
    void runTask(const Task& task);
    bool useRate(uint32_t rate);
    // useRate() for a task that holds `port`; false for another port.
    bool useRateOf(const SerialPortPtr& port, uint32_t rate);
    bool lineUsable() const;
    // Applies what callers have handed since (port, devices, period).
    void takeChanges();
    // Lets go of the port, at its own rate again.
    void releaseLine();
    // Once stopping: the tasks still queued, without a port.
    void runLeftTasks();
    // The port went away under a transaction.
    void noteLost();

    LineEvents& events_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    SerialPortPtr port_;                                   // under mutex_
    bool portChanged_ = false;                             // under mutex_
    std::optional<std::vector<PolledDevice>> newDevices_;  // under mutex_
    std::optional<std::chrono::milliseconds> newPeriod_;   // under mutex_
    std::deque<Task> commands_;                            // under mutex_
    std::deque<Task> background_;                          // under mutex_
    size_t running_ = 0;                                   // tasks running, under mutex_

    // The owner thread's own.
    SerialPortPtr line_;
    uint32_t baseRate_ = 0;
    uint32_t currentRate_ = 0;
    bool lost_ = false;
    // Polls run while a background task waited; one round of them makes it due.
    size_t pollsWhileWaiting_ = 0;
    PollSchedule schedule_;

    std::thread thread_;
};
