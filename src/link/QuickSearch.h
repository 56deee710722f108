#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "link/SerialPort.h"
#include "link/Transactions.h"

// The quick search of a line: each address waits only as long as a reply
// needs to begin, then every address that gave a damaged or partial reply,
// or whose reply came too late and was heard at a later address, is probed
// again with the port's full time-outs.

constexpr std::chrono::milliseconds kDefaultAnswerAllowance{50};

// The rates of the table a search across rates tries, fastest first, unless
// asked for the slow ones: from 38400 down to 1200 bit/s. With `slow`, down to 110 as well.
std::vector<uint32_t> SearchRatesFastestFirst(bool slow);

struct QuickSearchStep {
    uint8_t address = 0;
    ProbeResult probe;
    int probes = 0;       // probes sent for this step
    bool second = false;  // a probe of the second pass, with full time-outs
};

enum class QuickSearchEnd { Completed, Stopped, Abandoned };

struct QuickSearchOptions {
    uint8_t first = 1;
    uint8_t last = 247;
    std::chrono::milliseconds answerAllowance = kDefaultAnswerAllowance;
    int fullProbes = 3;  // the second pass probes a damaged reply again up to this many times
};

// Hands every probe of the first pass to `show` in address order, then
// every probe of the second pass. `stopped` is asked after each step: true
// ends the search there (Stopped), as does the port being closed; `show`
// returning false ends it at once (Abandoned).
QuickSearchEnd QuickSearch(SerialPort& port, const QuickSearchOptions& options,
                           const std::function<bool()>& stopped,
                           const std::function<bool(const QuickSearchStep&)>& show);

// Runs `atRate` at each of `rates` in turn on the open port, and sets the
// port's rate back as it was afterwards. `atRate` returning false ends the
// walk. A rate the port refuses is skipped. False when the port's first
// rate could not be set back.
bool AcrossRates(SerialPort& port, std::span<const uint32_t> rates,
                 const std::function<bool(uint32_t rate)>& atRate);
