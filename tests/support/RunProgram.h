#pragma once

#include <chrono>
#include <string>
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
