/*
 * Gives the serial line to one thread, which runs commands first, then due polls, then background
 * tasks. Other threads only leave requests under mutex_ and wake it through changed_;
 * takeChanges() picks up a new port, device list or period between transactions. The line, its
 * rate and the schedule belong to that thread and are used without the lock. Once stopping, the
 * thread gives the line back and runs the tasks still queued without a port.
 */
#include "line/LineOwner.h"

#include <algorithm>

namespace {

// How often a quiet line looks whether its port has gone meanwhile.
constexpr std::chrono::seconds kGoneLook{1};

// The port of a task when the owner has none: never open, so every
// transaction fails at once, and a task never meets a null port.
class NoPort final : public SerialPort {
  public:
    int read(uint8_t*, size_t) override { return -1; }
    int write(const uint8_t*, size_t) override { return -1; }
    bool purge() override { return false; }
    void close() override {}
    bool isOpen() const override { return false; }
    bool lost() const override { return false; }
};

const SerialPortPtr& noPort() {
    static const SerialPortPtr port = std::make_shared<NoPort>();
    return port;
}

}  // namespace

DeviceContext LineAccess::context(uint8_t address) const {
    DeviceContext context;
    context.port = port_;
    context.address = address;
    return context;
}

// The rate is remembered so that yieldToPolls() can set it again; 0 stands for the rate the port
// came with.
void LineAccess::setRate(uint32_t rate) {
    rate_ = rate;
    owner_.useRateOf(port_, rate);
}

// Lets a long task make room for commands and due polls, run right here on the line's thread.
// Polls leave the line at their device's rate, so the task's own is set again afterwards. False
// tells the task to end: the owner is stopping, or the port was replaced, closed or lost. The lock
// comes last because the calls above take it themselves.
bool LineAccess::yieldToPolls() {
    owner_.runCommands();
    while (owner_.pollOnce()) {
        owner_.runCommands();
    }
    owner_.useRateOf(port_, rate_);
    std::lock_guard lock(owner_.mutex_);
    return !owner_.stopping_ && !owner_.portChanged_ && owner_.line_ == port_ &&
           owner_.lineUsable();
}

LineOwner::LineOwner(LineEvents& events, std::chrono::milliseconds period)
    : events_(events), schedule_(period) {
    // Started in the body, once the members that run() uses have been made.
    thread_ = std::thread([this] { run(); });
}

LineOwner::~LineOwner() {
    stop();
}

// Only leaves the port for the thread; a transaction under way finishes on the old one.
void LineOwner::setPort(SerialPortPtr port) {
    {
        std::lock_guard lock(mutex_);
        port_ = std::move(port);
        portChanged_ = true;
    }
    changed_.notify_all();
}

void LineOwner::setDevices(std::vector<PolledDevice> devices) {
    {
        std::lock_guard lock(mutex_);
        newDevices_ = std::move(devices);
    }
    changed_.notify_all();
}

void LineOwner::setPeriod(std::chrono::milliseconds period) {
    {
        std::lock_guard lock(mutex_);
        newPeriod_ = period;
    }
    changed_.notify_all();
}

void LineOwner::command(Task task) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(task));
    }
    changed_.notify_all();
}

void LineOwner::background(Task task) {
    {
        std::lock_guard lock(mutex_);
        background_.push_back(std::move(task));
    }
    changed_.notify_all();
}

// Returns after the thread has run the tasks left in the queues. A second call finds nothing to
// join. A task must not call it, as the thread would be waiting for itself.
void LineOwner::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Running tasks are counted too, so a task does not drop out between leaving its queue and ending.
size_t LineOwner::pendingTasks() const {
    std::lock_guard lock(mutex_);
    return commands_.size() + background_.size() + running_;
}

bool LineOwner::lineUsable() const {
    return line_ && line_->isOpen() && !lost_;
}

void LineOwner::takeChanges() {
    const auto now = Clock::now();
    // The optional tells "no change" from a change to a null port, which takes the line away.
    std::optional<SerialPortPtr> newPort;
    {
        std::lock_guard lock(mutex_);
        if (newPeriod_) {
            schedule_.setPeriod(*newPeriod_);
            newPeriod_.reset();
        }
        if (newDevices_) {
            schedule_.setDevices(*newDevices_, now);
            newDevices_.reset();
        }
        // Once stopping, the queued tasks run without a port whatever comes.
        if (portChanged_ && !stopping_) {
            portChanged_ = false;
            newPort = port_;
        }
    }
    // Done after the lock is released, since giving the old line back may talk to its port and
    // would hold up the threads leaving requests.
    if (newPort) {
        releaseLine();
        line_ = std::move(*newPort);
        baseRate_ = line_ ? line_->lineSettings().baudRate : 0;
        currentRate_ = baseRate_;
        lost_ = false;
        schedule_.restart(now);
    }
}

void LineOwner::releaseLine() {
    // Given back at the rate it came with: whoever has it next (or hands it
    // to us again) reads that rate as the line's own.
    if (lineUsable() && currentRate_ != baseRate_) {
        line_->setBaudRate(baseRate_);
        currentRate_ = baseRate_;
    }
    line_.reset();
}

bool LineOwner::useRateOf(const SerialPortPtr& port, uint32_t rate) {
    // A port set since a task began is not the task's to switch.
    return port == line_ && useRate(rate);
}

// A rate of 0 means the port's own. With a port that came at 9600 and now stands at 19200, 0
// switches it back to 9600. When the switch fails, currentRate_ keeps its value, so the next call
// tries again.
bool LineOwner::useRate(uint32_t rate) {
    if (!lineUsable()) {
        return false;
    }
    const uint32_t wanted = rate == 0 ? baseRate_ : rate;
    if (wanted == currentRate_) {
        return true;
    }
    if (!line_->setBaudRate(wanted)) {
        if (line_->lost()) {
            noteLost();
        }
        return false;
    }
    currentRate_ = wanted;
    return true;
}

// Tells a loss once per port, as lost_ is cleared only when a new port is taken. mutex_ is not
// held here, so the handler can call setPort() directly.
void LineOwner::noteLost() {
    if (lost_) {
        return;
    }
    lost_ = true;
    events_.portLost(line_);
}

// True when a poll was made, even one without a report, and the caller should come back for more;
// false when nothing is due, the line is unusable or the owner is stopping.
bool LineOwner::pollOnce() {
    takeChanges();
    bool backgroundWaits = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        // Noted before the poll, so only polls that a background task really waited through are
        // counted.
        backgroundWaits = !background_.empty();
    }
    if (!lineUsable()) {
        return false;
    }
    // A connection that died while its devices were backed off would
    // otherwise be found only at their next poll, a minute away.
    if (line_->checkGone()) {
        noteLost();
        return false;
    }
    const auto index = schedule_.next(Clock::now());
    if (!index) {
        return false;
    }
    const PolledDevice device = schedule_.entries()[*index].device;
    PollReport report;
    report.device = device;
    const auto start = Clock::now();
    // If the rate cannot be set, the reading keeps its initial values and is still recorded,
    // unless the port turns out lost or closed below.
    if (useRate(device.rate)) {
        DeviceContext context;
        context.port = line_;
        context.address = device.address;
        report.reading = ReadMeasurementDetailed(context);
    }
    const auto end = Clock::now();
    if (backgroundWaits) {
        ++pollsWhileWaiting_;
    }
    report.time = std::chrono::system_clock::now();
    report.busy = end - start;
    // A lost port is no fault of the device, so the poll is neither recorded in the schedule nor
    // reported.
    if (line_->lost()) {
        noteLost();
        return true;
    }
    // Closed under the transaction: no answer worth a sample.
    if (!line_->isOpen()) {
        return true;
    }
    const PollSchedule::Entry& entry = schedule_.record(*index, report.reading.event.outcome, end);
    // While the schedule holds no state for the device, this poll's own outcome stands in.
    report.state = entry.state.value_or(report.reading.event.outcome);
    report.answers = entry.answers;
    report.misses = entry.misses;
    events_.polled(report);
    return true;
}

void LineOwner::runTask(const Task& task) {
    // The access holds its own reference, so the port object outlives a change of port during the
    // task. Setting rate 0 undoes whatever rate the last poll left.
    LineAccess access(*this, line_ ? line_ : noPort());
    access.setRate(0);
    task(access);
    if (line_ && line_->lost()) {
        noteLost();
    }
}

bool LineOwner::runCommands() {
    bool ran = false;
    for (;;) {
        // Before each command, so that one queued after setPort() runs on the new port.
        takeChanges();
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || commands_.empty()) {
                return ran;
            }
            task = std::move(commands_.front());
            commands_.pop_front();
            ++running_;
        }
        // Run without the lock, so a command can queue further ones; the loop picks them up before
        // it returns.
        runTask(task);
        ran = true;
        std::lock_guard lock(mutex_);
        --running_;
    }
}

// Keeps busy polling from starving background tasks: with three devices, one is due after three
// polls made while it waited.
bool LineOwner::backgroundDue() {
    std::lock_guard lock(mutex_);
    return !background_.empty() &&
           pollsWhileWaiting_ >= std::max<size_t>(schedule_.entries().size(), 1);
}

void LineOwner::run() {
    for (;;) {
        runCommands();
        // When no background task is due but no poll is either, control also falls through, and a
        // waiting task uses the idle line.
        if (!backgroundDue() && pollOnce()) {
            continue;
        }
        Task task;
        {
            std::unique_lock lock(mutex_);
            if (stopping_) {
                break;
            }
            // Something arrived since the checks above. Going round again keeps commands ahead of
            // background tasks and lets the next task start on the new port.
            if (!commands_.empty() || portChanged_ || newDevices_ || newPeriod_) {
                continue;
            }
            if (!background_.empty()) {
                task = std::move(background_.front());
                background_.pop_front();
                ++running_;
                // The next background task has to wait through its own round of polls.
                pollsWhileWaiting_ = 0;
            } else {
                auto ready = [this] {
                    return stopping_ || portChanged_ || newDevices_ || newPeriod_ ||
                           !commands_.empty() || !background_.empty();
                };
                const auto due = lineUsable() ? schedule_.nextDue() : std::nullopt;
                // With a poll due in 40 s the thread still wakes after 1 s, and pollOnce() looks
                // whether the port has gone. Without a usable line there is nothing to time, so it
                // sleeps until told.
                if (due) {
                    changed_.wait_until(lock, std::min(*due, Clock::now() + kGoneLook), ready);
                } else {
                    changed_.wait(lock, ready);
                }
                continue;
            }
        }
        runTask(task);
        std::lock_guard lock(mutex_);
        --running_;
    }
    // Given back first, so the tasks left over get the port that fails at once and cannot hold up
    // the stop with slow transactions.
    releaseLine();
    runLeftTasks();
}

// Queued tasks are run and not dropped, so their code still gets to report an outcome. Commands go
// before background tasks, and what a task queues meanwhile is run as well.
void LineOwner::runLeftTasks() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            std::deque<Task>& queue = commands_.empty() ? background_ : commands_;
            if (queue.empty()) {
                return;
            }
            task = std::move(queue.front());
            queue.pop_front();
            ++running_;
        }
        runTask(task);
        std::lock_guard lock(mutex_);
        --running_;
    }
}
