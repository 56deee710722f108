/*
 * Runs the simulator as a child process in its own scratch folder, steers it through its standard
 * input and watches it through its log file. The constructor builds the arguments; start() forks
 * and blocks until the child prints a first line, which becomes the port unless a link was asked
 * for. A command counts as done only when a new matching line appears in the log, so requests and
 * confirmations are read from the same place. Queries parse the log afresh on each call and cache
 * nothing. stop() undoes the set-up and also serves the constructor's failure path.
 */
#include "support/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child's exit by pid, polling; false at the deadline.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        // An interrupted call is tried again; any other error, such as ECHILD for a child already
        // collected, means there is nothing left to wait for and counts as gone.
        if (r == pid || (r < 0 && errno != EINTR)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One line from `fd`, up to the deadline; nothing on end of file or time-out.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so a child that trickles out bytes cannot stretch the wait.
    const auto deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        // Rounds down to whole milliseconds: less than 1 ms left ends the wait. What reaches poll
        // is therefore at least 1, never a negative value, which would block without limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char c = 0;
        // One byte per poll, so the read does not block and the deadline is looked at again before
        // the next byte.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Characters gathered before the end of file are dropped: only a line closed by a newline
        // is returned.
        if (n <= 0) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

// Turns "01 04 F1" into {0x01, 0x04, 0xF1}. Empty text gives an empty vector; a word that does not
// start as a hex number makes std::stoul throw.
std::vector<uint8_t> parseHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::string SimProcess::executable() {
    return VORN_SIM_PATH;
}

SimProcess::SimProcess(const std::vector<std::string>& devices) : SimProcess(devices, Options{}) {}

SimProcess::SimProcess(const std::vector<std::string>& devices, const Options& options) {
    // mkdtemp writes the unique name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/vorn-sim-test.XXXXXX";
    if (!::mkdtemp(templ)) {
        throw std::runtime_error("SimProcess: mkdtemp failed");
    }
    dir_ = templ;
    logPath_ = dir_ + "/requests.log";
    stderrPath_ = dir_ + "/stderr.txt";

    std::vector<std::string> args{executable(), "--log", logPath_, "--baud",
                                  std::to_string(options.baud)};
    if (options.pace) {
        args.push_back("--pace");
    }
    if (options.echo) {
        args.push_back("--echo");
    }
    if (options.link) {
        linkPath_ = dir_ + "/line";
        args.push_back("--link");
        args.push_back(linkPath_);
    }
    if (options.serve) {
        args.push_back("--serve");
        // Port 0 lets the system pick a free port. The address to connect to is then known only
        // from the line the child prints, which start() stores in port_.
        args.push_back(options.serveScheme + "://127.0.0.1:0");
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    for (const std::string& device : devices) {
        args.push_back("--device");
        args.push_back(device);
    }
    // The destructor does not run for a constructor that throws, so the child, the socket and the
    // folder have to be released here.
    try {
        start(args);
    } catch (...) {
        stop();
        throw;
    }
}

SimProcess::~SimProcess() {
    stop();
}

void SimProcess::start(const std::vector<std::string>& args) {
    int out[2];
    int control[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("SimProcess: pipe failed");
    }
    // A socket rather than a pipe, so writing to a simulator that has gone
    // fails with an error instead of SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("SimProcess: socketpair failed");
    }
    const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Built before the fork because growing a vector allocates, which is not allowed in the child.
    // The pointers reach into `args`, which must stay unchanged until execv; the closing null
    // marks the end of the list.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(control[1], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        if (err >= 0) {
            ::dup2(err, STDERR_FILENO);
        }
        // Ports the test holds open must not live on in the simulator.
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(control[1]);
    if (err >= 0) {
        ::close(err);
    }
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(control[0]);
        throw std::runtime_error("SimProcess: fork failed");
    }
    // Stored only once the fork has worked; on the earlier failures both ends are closed locally
    // and stop() finds -1.
    control_ = control[0];
    // The parent's copy of the write end is closed by now, so a child that dies before printing
    // gives end of file at once instead of using up the 20 seconds.
    const std::optional<std::string> line = readLine(out[0], std::chrono::seconds(20));
    ::close(out[0]);
    if (!line || line->empty()) {
        // Gives a failing child time to finish writing its error text, which is read into the
        // message before stop() deletes the file.
        reap(pid_, std::chrono::seconds(2));
        throw std::runtime_error("SimProcess: vorn-sim did not start: " + stderrText());
    }
    port_ = linkPath_.empty() ? *line : linkPath_;
}

// Each part is guarded by its own field and resets it, so a second call does nothing and a
// half-finished start is cleaned up as far as it got.
void SimProcess::stop() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    // Zero or -1 must not reach kill(): they address the process group or every process the user
    // may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!reap(pid_, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // The files go first because rmdir removes only an empty folder.
    if (!dir_.empty()) {
        ::unlink(logPath_.c_str());
        if (!linkPath_.empty()) {
            ::unlink(linkPath_.c_str());  // gone already unless the simulator was killed
        }
        ::unlink(stderrPath_.c_str());
        ::rmdir(dir_.c_str());
        dir_.clear();
    }
}

std::string SimProcess::stderrText() const {
    std::ifstream in(stderrPath_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// A log that does not exist yet gives an empty list, so the waiting methods just look again.
std::vector<std::string> SimProcess::logLines() const {
    std::ifstream in(logPath_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A line still being written has no newline yet; every line is
        // written whole, so this only guards against a torn read.
        if (!in.eof()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::vector<uint8_t>> SimProcess::requests() const {
    std::vector<std::vector<uint8_t>> result;
    for (const std::string& line : logLines()) {
        if (line.starts_with("RX ")) {
            result.push_back(parseHex(line.substr(3)));
        }
    }
    return result;
}

// A negative `function` matches any function code. The size check comes first because the address
// is byte 0 and the function byte 1; shorter entries are not counted.
int SimProcess::requestCount(int address, int function) const {
    int count = 0;
    for (const std::vector<uint8_t>& request : requests()) {
        if (request.size() >= 2 && request[0] == address &&
            (function < 0 || request[1] == function)) {
            ++count;
        }
    }
    return count;
}

bool SimProcess::waitForRequests(int address, int function, int count,
                                 std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    // The count is taken before the clock is looked at, so even a zero time-out gets one look, and
    // a `count` of 0 succeeds at once.
    while (requestCount(address, function) < count) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Searches the whole log, old lines included, so a prefix that was logged earlier succeeds at
// once. control() counts lines instead, to tell a new confirmation from an old one.
bool SimProcess::waitForLogLine(const std::string& prefix,
                                std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (const std::string& line : logLines()) {
            if (line.starts_with(prefix)) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void SimProcess::control(const std::string& line, const std::string& confirmation) {
    // Counted before sending; a quick confirmation would otherwise be taken for an old line. With
    // two matches already present, the wait below ends at the third.
    int done = 0;
    for (const std::string& logLine : logLines()) {
        done += logLine.starts_with(confirmation) ? 1 : 0;
    }
    const std::string text = line + "\n";
    if (::send(control_, text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("SimProcess: vorn-sim takes no more commands");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        int seen = 0;
        for (const std::string& logLine : logLines()) {
            seen += logLine.starts_with(confirmation) ? 1 : 0;
        }
        if (seen > done) {
            return;
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("SimProcess: vorn-sim did not confirm " + line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void SimProcess::setFault(uint8_t address, const std::string& fault) {
    control("fault " + std::to_string(address) + " " + fault,
            "FAULTS " + std::to_string(address) + " " + fault);
}

void SimProcess::setPressure(uint8_t address, std::optional<float> kPa) {
    char value[32] = "none";
    if (kPa) {
        std::snprintf(value, sizeof value, "%.3f", static_cast<double>(*kPa));
    }
    // The space after the address keeps "PRESSURE 1 " from matching a line for address 12. The
    // value is left out of the match, so any new line for this address confirms.
    control("pressure " + std::to_string(address) + " " + value,
            "PRESSURE " + std::to_string(address) + " ");
}

void SimProcess::setSerial(uint8_t address, uint16_t serial) {
    const std::string words = std::to_string(address) + " " + std::to_string(serial);
    control("serial " + words, "SERIAL " + words);
}

void SimProcess::unplug() {
    control("unplug", "UNPLUG");
}

void SimProcess::replug() {
    control("replug", "REPLUG ");
}

void SimProcess::disconnect() {
    control("disconnect", "DISCONNECT");
}

void SimProcess::stall() {
    control("stall", "STALL");
}

void SimProcess::unstall() {
    // Matching is anchored at the start of the line, so "UNSTALL" lines are not counted for
    // stall(), nor the other way round.
    control("unstall", "UNSTALL");
}

// Relies on the log numbering its restarts from 1: after two "RESTART " lines it waits for
// "RESTART 3 ". The space after the number keeps "RESTART 1 " from matching "RESTART 10 ".
void SimProcess::restart(std::optional<uint8_t> address) {
    int done = 0;
    for (const std::string& line : logLines()) {
        done += line.starts_with("RESTART ") ? 1 : 0;
    }
    const std::string command =
        address ? "restart " + std::to_string(*address) + "\n" : std::string("restart\n");
    if (::send(control_, command.data(), command.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(command.size())) {
        throw std::runtime_error("SimProcess: vorn-sim takes no more commands");
    }
    if (!waitForLogLine("RESTART " + std::to_string(done + 1) + " ")) {
        throw std::runtime_error("SimProcess: vorn-sim did not confirm the restart");
    }
}
