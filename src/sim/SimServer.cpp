/*
 * Drives the simulated line from one poll loop that serves signals, control commands, the client's
 * bytes and new connections. Bytes from the client go through the assembler, and each whole
 * request goes to the devices. A reply is not written at once: it gets its fault and its due times
 * and joins the output queue, from which emitDue() sends it. Queue entries stay in order of time
 * because `lastDue_` never moves back, so the front entry alone tells when to wake next. Whenever
 * the client or the line goes, queue and assembler are cleared together.
 */
#include "sim/SimServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>

namespace {

// How often to look for a client while none has the line open: the master
// reports a hang-up continuously then.
constexpr auto kIdleRetry = std::chrono::milliseconds(5);

// ppoll() refuses a negative timeout, so a deadline already past becomes zero and the poll returns
// at once. 1.5 s becomes {1, 500000000}.
timespec toTimespec(std::chrono::nanoseconds d) {
    if (d < std::chrono::nanoseconds::zero()) {
        d = std::chrono::nanoseconds::zero();
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

}  // namespace

// The assembler gets the line's format only when pacing, and the devices get the line's rate as
// the default for those without their own.
SimServer::SimServer(const SimOptions& options, ServedLine& served, const SimLog& log)
    : line_(options.line),
      pace_(options.pace),
      echo_(options.echo),
      strictGaps_(options.strictGaps),
      served_(served),
      log_(log),
      devices_(options.devices, log, options.line.baud),
      assembler_(options.line.frameGap(),
                 options.pace ? std::optional(options.line) : std::nullopt),
      faults_(options.faultRate, options.seed) {}

// Each round first does what time has made due, then sleeps until the next deadline or event, then
// serves the descriptors that woke it. It ends after a quit command or an ending signal, or when
// the poll itself fails. A negative `controlFd` means there is no control input.
void SimServer::run(int controlFd, SignalPipe& signals) {
    bool controlOpen = controlFd >= 0;
    while (!stopping_) {
        Clock::time_point now = Clock::now();
        emitDue(now);
        handleEvents(assembler_.idle(now), now);
        // Until this moment the line's descriptor is left out of the poll; nextDeadline() includes
        // the time so that the loop wakes to put it back.
        if (idleUntil_ && now >= *idleUntil_) {
            idleUntil_.reset();
        }

        // This is both the size of the array and the index of a descriptor that is not polled this
        // round. As `count` is at most 4, the tests "index < count" below fail for it. A fifth
        // descriptor needs a larger value.
        constexpr nfds_t kNone = 4;
        pollfd fds[kNone];
        nfds_t count = 0;
        fds[count++] = {signals.fd(), POLLIN, 0};
        const nfds_t controlIndex = controlOpen ? count : kNone;
        if (controlOpen) {
            fds[count++] = {controlFd, POLLIN, 0};
        }
        // A stalled server takes connections and never reads them.
        const bool listening = !idleUntil_ && served_.plugged() && served_.fd() >= 0 && !stalled_;
        const nfds_t lineIndex = listening ? count : kNone;
        if (listening) {
            fds[count++] = {served_.fd(), POLLIN, 0};
        }
        const nfds_t acceptIndex = served_.acceptFd() >= 0 ? count : kNone;
        if (acceptIndex != kNone) {
            fds[count++] = {served_.acceptFd(), POLLIN, 0};
        }
        const std::optional<Clock::time_point> deadline = nextDeadline();
        timespec timeout{};
        if (deadline) {
            // The clock is read again because the work above took time. Without a deadline the
            // poll gets a null timeout and waits for an event, however long that takes.
            timeout = toTimespec(*deadline - Clock::now());
        }
        // An interrupted wait is not an error: `revents` are still zero, so nothing below runs and
        // the loop starts again.
        if (::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            log_.line("ERROR poll failed");
            return;
        }

        // Read again after the sleep, so that bytes are stamped with the time they were found and
        // not with the start of the wait.
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            // take() is called until it returns 0, so several signals that came together are
            // handled in one round.
            while (const int number = signals.take()) {
                handleSignal(number);
            }
        }
        // Tests for any event and not just POLLIN: a hang-up has to reach the read too, where the
        // end of the input is noticed.
        if (controlIndex < count && fds[controlIndex].revents) {
            readControl(controlFd, controlOpen);
        }
        if (lineIndex < count && fds[lineIndex].revents) {
            readLine(now);
        }
        if (acceptIndex < count && fds[acceptIndex].revents) {
            // An empty text leaves the queue and the assembler as they are.
            if (const std::string text = served_.accept(); !text.empty()) {
                // A new client is heard from its first byte.
                output_.clear();
                assembler_.reset();
                log_.line(text);
            }
        }
    }
}

// Takes the earliest of the assembler's deadline, the first queued output and the end of the idle
// wait. Nothing is returned when none of them is set.
std::optional<SimServer::Clock::time_point> SimServer::nextDeadline() const {
    std::optional<Clock::time_point> deadline = assembler_.deadline();
    auto earliest = [&](Clock::time_point t) {
        if (!deadline || t < *deadline) {
            deadline = t;
        }
    };
    if (!output_.empty()) {
        earliest(output_.front().due);
    }
    if (idleUntil_) {
        earliest(*idleUntil_);
    }
    return deadline;
}

// Reads until the descriptor has nothing more, so it has to be non-blocking, or the read after the
// last byte would hold up the whole loop.
void SimServer::readLine(Clock::time_point now) {
    uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::read(served_.fd(), buffer, sizeof buffer);
        if (n > 0) {
            const std::span bytes(buffer, static_cast<size_t>(n));
            // Heard before any reply they lead to.
            echo(bytes, now);
            // Requests are handled after each read, so the buffer size does not limit a request:
            // the assembler joins the pieces.
            handleEvents(assembler_.feed(bytes, now), now);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN just means that all has been read. Anything else here is an end or an error.
        if (n == 0 || errno != EAGAIN) {
            // True for a client that has left. Its unsent replies and half-read request must not
            // reach the next one.
            if (served_.clientGone()) {
                output_.clear();
                assembler_.reset();
                log_.line("DISCONNECT");
            } else {
                // EIO: no client has the line open.
                idleUntil_ = now + kIdleRetry;
            }
        }
        return;
    }
}

// Logs each event and passes the good requests on. A dropped piece ends at its log line, and a
// silent device leaves nothing to queue.
void SimServer::handleEvents(const std::vector<FrameAssembler::Event>& events,
                             Clock::time_point now) {
    for (const FrameAssembler::Event& event : events) {
        if (event.kind == FrameAssembler::Event::Kind::Dropped) {
            log_.bytes("DROP", event.bytes);
            continue;
        }
        log_.bytes("RX", event.bytes);
        // For example, "EARLY 2 1 900us" is the second early request so far, to address 1, begun
        // 0.9 ms after the frame before it.
        if (const auto quiet = assembler_.quietBefore(event); quiet && assembler_.early(*quiet)) {
            // "EARLY <count> <address> <quiet in us>": a device would not have
            // seen where this request began.
            ++earlyRequests_;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*quiet);
            log_.line("EARLY " + std::to_string(earlyRequests_) + " " +
                      std::to_string(event.bytes[0]) + " " + std::to_string(us.count()) + "us" +
                      (strictGaps_ ? " ignored" : ""));
            if (strictGaps_) {
                continue;
            }
        }
        // Measurements run on the time since `epoch_`, in seconds.
        const double seconds = std::chrono::duration<double>(now - epoch_).count();
        // A rate of 0 stands for unknown and lets every device hear the request.
        const uint32_t rate = served_.plugged() ? served_.clientRate() : 0;
        if (std::optional<SimLine::Reply> reply = devices_.handle(event.bytes, seconds, rate)) {
            scheduleWithFault(std::move(*reply), now, event.firstByte, event.bytes);
        }
    }
}

// Splits the reply into the pieces its fault calls for and queues each with its own delay. The
// FAULT line is written now and the TX line when the bytes go out, so FAULT comes first in the
// log.
void SimServer::scheduleWithFault(SimLine::Reply reply, Clock::time_point received,
                                  Clock::time_point firstByte, std::span<const uint8_t> request) {
    const Fault fault = faults_.choose(reply.fault);
    if (fault != Fault::None) {
        log_.line(std::string("FAULT ") + faultName(fault) + " " + std::to_string(request[0]));
    }
    std::chrono::milliseconds after = reply.delay;
    for (LineFaults::Piece& piece : faults_.apply(fault, std::move(reply.bytes))) {
        after += piece.pause;
        const size_t size = piece.bytes.size();
        schedule(std::move(piece.bytes), after, received, firstByte, request.size());
        if (pace_) {
            // A pause counts from the end of the piece before, so a paced line adds that piece's
            // wire time, rounded up: 5 bytes of 10 bits at 9600 bit/s take 5.2 ms and count as 6.
            after += std::chrono::ceil<std::chrono::milliseconds>(line_.wireTime(size));
        }
    }
}

// Has to run before the same bytes are handled as requests: it moves `lastDue_` on, and schedule()
// then places the reply behind the echo.
void SimServer::echo(std::span<const uint8_t> bytes, Clock::time_point now) {
    if (!echo_) {
        return;
    }
    if (!pace_) {
        const Clock::time_point due = std::max(now, lastDue_);
        output_.push_back({due, {bytes.begin(), bytes.end()}, "ECHO " + toHex(bytes)});
        lastDue_ = due;
        return;
    }
    // Each byte is heard as its last bit leaves.
    const Clock::time_point start = std::max(now, lastDue_);
    for (size_t k = 0; k < bytes.size(); ++k) {
        const Clock::time_point due =
            start + std::chrono::duration_cast<Clock::duration>(line_.wireTime(k + 1));
        // The log text goes with the first byte only, so a paced echo still makes one log line.
        output_.push_back({due, {bytes[k]}, k == 0 ? "ECHO " + toHex(bytes) : std::string()});
        lastDue_ = due;
    }
}

// Queues one piece, due `delay` after the request but not before what is already queued. An empty
// piece is neither sent nor logged.
void SimServer::schedule(std::vector<uint8_t> reply, std::chrono::milliseconds delay,
                         Clock::time_point received, Clock::time_point firstByte,
                         size_t requestSize) {
    if (reply.empty()) {
        return;
    }
    const std::string logText = "TX " + toHex(reply);
    if (!pace_) {
        // If the queue is busy until 40 ms, a reply due at 10 + 20 ms waits until 40.
        const Clock::time_point due = std::max(received + delay, lastDue_);
        output_.push_back({due, std::move(reply), logText});
        lastDue_ = due;
        // The assembler learns the due time now, although the bytes leave later.
        assembler_.frameSent(due);
        return;
    }
    // The request's bytes may reach us faster than the line carries them:
    // on a real line its last byte arrives no earlier than its wire time
    // after its first, and each byte of the reply is there when its last
    // bit is.
    const Clock::time_point requestEnd = std::max(
        received,
        firstByte + std::chrono::duration_cast<Clock::duration>(line_.wireTime(requestSize)));
    // An 8-byte request of 10-bit characters at 9600 bit/s takes 8.3 ms. If it arrived sooner, a
    // 20 ms delay on a free line puts the start at 28.3 ms and the first reply byte at 29.4 ms.
    const Clock::time_point start = std::max(requestEnd + delay, lastDue_);
    for (size_t k = 0; k < reply.size(); ++k) {
        const Clock::time_point due =
            start + std::chrono::duration_cast<Clock::duration>(line_.wireTime(k + 1));
        output_.push_back({due, {reply[k]}, k == 0 ? logText : std::string()});
        lastDue_ = due;
    }
    assembler_.frameSent(lastDue_);
}

// Sends what is due, oldest first. The log line is written before the bytes, so a client that has
// its reply can already find the TX line.
void SimServer::emitDue(Clock::time_point now) {
    while (!output_.empty() && output_.front().due <= now) {
        const Chunk& chunk = output_.front();
        if (!chunk.logText.empty()) {
            log_.line(chunk.logText);
        }
        // Nobody reading, or a full queue on the client's side: the bytes
        // are lost, as on a line nobody listens to.
        if (served_.fd() >= 0) {
            [[maybe_unused]] const ssize_t n =
                ::write(served_.fd(), chunk.bytes.data(), chunk.bytes.size());
        }
        // Comes last, because `chunk` refers to the entry that this removes.
        output_.pop_front();
    }
}

// A read may bring half a command or several, so text waits in `controlBuffer_` until its newline
// arrives. An unfinished last line is not carried out.
void SimServer::readControl(int fd, bool& open) {
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        // run() then stops polling the descriptor, which would otherwise report its end again and
        // again.
        open = false;  // no more commands; the line goes on
        return;
    }
    controlBuffer_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = controlBuffer_.find('\n')) != std::string::npos) {
        std::string text = controlBuffer_.substr(0, end);
        controlBuffer_.erase(0, end + 1);
        // Trailing blanks and a carriage return go, so "quit" with a CR LF ending still matches;
        // leading blanks stay.
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
        command(text);
    }
}

// The served line sees the text first, and a command it takes goes no further. The rest is matched
// here, and bad input ends in an ERROR line without stopping the loop.
void SimServer::command(const std::string& text) {
    if (text.empty() || served_.command(text)) {
        return;
    }
    if (text == "quit") {
        stopping_ = true;
    } else if (text == "unplug") {
        unplug();
    } else if (text == "replug") {
        replug();
    } else if (text == "disconnect") {
        if (served_.acceptFd() < 0) {
            log_.line("ERROR no connection to close on a pseudo-terminal");
        } else if (served_.clientGone()) {
            output_.clear();
            assembler_.reset();
            log_.line("DISCONNECT");
        }
    } else if (text == "stall" || text == "unstall") {
        // Takes effect in run(), which stops polling the client's descriptor but goes on accepting
        // connections.
        stalled_ = text == "stall";
        log_.line(stalled_ ? "STALL" : "UNSTALL");
    } else if (text == "restart") {
        devices_.restart(std::nullopt);
    } else if (text.starts_with("restart ")) {
        const std::string value = text.substr(8);
        unsigned address = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), address);
        // The end check refuses "1x", and the range check makes the cast to uint8_t exact. An
        // address that no device has is no error here: SimLine::restart() logs it with "none".
        if (error != std::errc{} || end != value.data() + value.size() || address < 1 ||
            address > 247) {
            log_.line("ERROR bad address in command: " + text);
            return;
        }
        devices_.restart(static_cast<uint8_t>(address));
    } else if (text.starts_with("fault ")) {
        // "fault ADDR KIND": the device's replies carry KIND from now on.
        const std::string rest = text.substr(6);
        // Without a blank the whole rest becomes the number and `fault` stays empty, which the
        // check below refuses.
        const size_t blank = rest.find(' ');
        unsigned address = 0;
        const std::string number = rest.substr(0, blank);
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), address);
        const std::optional<Fault> fault =
            blank == std::string::npos ? std::nullopt : parseFaultName(rest.substr(blank + 1));
        // setFault() stands last in the chain, so it runs only once the input has passed the other
        // tests. Its false, for an address without a device, leads to the same ERROR line.
        if (error != std::errc{} || end != number.data() + number.size() || !fault || address < 1 ||
            address > 247 || !devices_.setFault(static_cast<uint8_t>(address), *fault)) {
            log_.line("ERROR bad fault command: " + text);
        }
    } else if (text.starts_with("serial ")) {
        // "serial ADDR N": another transmitter, serial number N, at ADDR.
        const std::string rest = text.substr(7);
        const size_t blank = rest.find(' ');
        unsigned address = 0;
        unsigned serial = 0;
        const std::string number = rest.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : rest.substr(blank + 1);
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), address);
        const auto [valueEnd, valueError] =
            std::from_chars(value.data(), value.data() + value.size(), serial);
        // The limit of 0xFFFF comes before the cast, so 70000 is refused instead of being cut down
        // to 4464. setSerial() is again the last term.
        if (error != std::errc{} || end != number.data() + number.size() ||
            valueError != std::errc{} || value.empty() || valueEnd != value.data() + value.size() ||
            serial > 0xFFFF || address < 1 || address > 247 ||
            !devices_.setSerial(static_cast<uint8_t>(address), static_cast<uint16_t>(serial))) {
            log_.line("ERROR bad serial command: " + text);
        }
    } else if (text.starts_with("pressure ")) {
        pressureCommand(text);
    } else {
        log_.line("ERROR unknown command: " + text);
    }
}

// "pressure ADDR KPA": a calibrator applies KPA to the device at ADDR from
// now on; "pressure ADDR none" takes it away.
void SimServer::pressureCommand(const std::string& text) {
    const std::string rest = text.substr(9);
    const size_t blank = rest.find(' ');
    const std::string number = rest.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : rest.substr(blank + 1);
    unsigned address = 0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), address);
    std::optional<float> kPa;
    // "none" counts as good and leaves `kPa` empty, which is what gives the device its own values
    // back.
    bool valueGood = value == "none";
    if (!valueGood && !value.empty()) {
        float parsed = 0;
        const auto [valueEnd, valueError] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        // from_chars also reads "inf" and "nan", so the value has to be finite as well.
        valueGood = valueError == std::errc{} && valueEnd == value.data() + value.size() &&
                    std::isfinite(parsed);
        // Set even for a bad value, but `valueGood` then stops the chain below before
        // setPressure().
        kPa = parsed;
    }
    if (error != std::errc{} || end != number.data() + number.size() || !valueGood || address < 1 ||
        address > 247 || !devices_.setPressure(static_cast<uint8_t>(address), kPa)) {
        log_.line("ERROR bad pressure command: " + text);
    }
}

// A second unplug does nothing and logs nothing.
void SimServer::unplug() {
    if (!served_.plugged()) {
        return;
    }
    // What was on its way goes with the line.
    output_.clear();
    assembler_.reset();
    idleUntil_.reset();
    served_.unplug();
    log_.line("UNPLUG");
}

// If the line cannot be brought back, the reason is logged and the simulator goes on, so the
// command can be given again.
void SimServer::replug() {
    if (served_.plugged()) {
        return;
    }
    try {
        served_.replug();
    } catch (const std::exception& e) {
        log_.line(std::string("ERROR replug failed: ") + e.what());
        return;
    }
    // The address is asked for after the replug, since a pseudo-terminal may have a new path.
    log_.line("REPLUG " + served_.address());
}

// SIGUSR1 does the same as a plain "restart" command. Any other signal delivered here sets the
// stop flag, which run() checks at the start of its next round.
void SimServer::handleSignal(int number) {
    if (number == SIGUSR1) {
        devices_.restart(std::nullopt);
    } else {
        stopping_ = true;
    }
}
