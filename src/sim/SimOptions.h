#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/LineAddress.h"
#include "sim/DeviceSetup.h"
#include "sim/LineFormat.h"

struct SimOptions {
    std::string linkPath;  // --link: a symbolic link to the line, removed on exit
    // --serve: the line behind a TCP server instead of a pseudo-terminal
    // (port 0: a free one).
    std::optional<LineAddress> serve;
    LineFormat line;       // --baud, --bits, --parity, --stop
    bool pace = false;     // --pace: requests and replies take the wire time of the line
    bool echo = false;     // --echo: the line hears each request before its reply
    std::string logPath;   // --log: the request log; stderr when empty
    double faultRate = 0;  // --faults: share of replies with a random fault
    uint64_t seed = 1;     // --seed: of the random faults and their noise
    std::vector<DeviceSetup> devices;
    bool help = false;
    // --strict-gaps: a request too soon after the frame before is not heard
    bool strictGaps = false;
};

// Parses the arguments after the program name. Throws UsageError with one
// line that says what is wrong.
SimOptions parseSimOptions(const std::vector<std::string>& args);

extern const char* const kSimUsage;
