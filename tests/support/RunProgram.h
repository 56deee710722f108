#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
    int status = -1;  // exit status; 128 + n when signal n ended it; -1 when it could not run
    std::string out;
    std::string err;
};

// Runs the program at `path` with `args` (stdin empty) to its end and
// returns its status and output. With interruptAfterLines > 0 it is sent
// SIGINT once its stdout has that many lines. Past `timeout` it is killed by
// its pid and the status is -1.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      int interruptAfterLines = 0,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Runs the program at `path` with its stderr on a pseudo-terminal, as on a
// user's terminal, and its stdout on a pipe, to its end; what each got (the
// terminal turns each "\n" into "\r\n").
std::pair<std::string, std::string> runWithStderrOnTerminal(const std::string& path,
                                                            const std::vector<std::string>& args);

// runProgram() with stdin a pipe that holds `input` and then ends.
ProgramRun runProgramWithInput(const std::string& path, const std::vector<std::string>& args,
                               const std::string& input,
                               std::chrono::milliseconds timeout = std::chrono::seconds(120));

// runProgram() with stdin a pseudo-terminal of its own, on which `typed`
// has been typed (e.g. "y\n") before the program starts.
ProgramRun runProgramOnTerminal(const std::string& path, const std::vector<std::string>& args,
                                const std::string& typed,
                                std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A program of ours running beside the test until the test ends it, e.g.
// with SIGKILL. Its output goes to files in a folder of its own; `env` holds
// extra NAME=VALUE settings on top of the test's environment (a NAME alone
// removes that variable). The
// destructor kills it by its pid if it still runs.
class BackgroundProgram {
  public:
    BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signal` and waits for the end; the status as ProgramRun has it.
    int stop(int signal);
    // Waits for it to end by itself; -1 when it still runs at the deadline.
    int waitForEnd(std::chrono::milliseconds timeout);
    std::string err() const;
    // What it has written to stdout so far.
    std::string out() const;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string dir_;
};
