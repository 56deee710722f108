#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Input vornctl cannot use; what() is the one line shown on stderr before it
// exits with status 2.
class CliUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class CliCommand {
    Ports,
    Scan,
    Identity,
    Read,
    Watch,
    Export,
    SetAddress,
    SetBaud,
    Zero,
    Range,
    Factory,
    Report,
    Check,
};

// A local wall-clock time to the minute, as --from and --to give it.
struct CliTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    auto operator<=>(const CliTime&) const = default;
};

struct CliOptions {
    CliCommand command = CliCommand::Ports;
    std::vector<std::string> ports;  // every --port, in order
    uint32_t baud = 9600;
    uint8_t dataBits = 8;
    uint8_t parity = 0;         // the stored parity code: none, odd, even, mark, space
    uint8_t stopBits = 0;       // the stored stop-bits code: 0 one, 2 two
    bool echo = false;          // the adapter hears its own requests
    uint8_t address = 0;        // identity, read
    uint8_t first = 1;          // scan
    uint8_t last = 247;         // scan
    int count = 0;              // watch: rows of each device; 0 until interrupted
    unsigned periodMs = 1000;   // watch --interval: between polls of a device, and rows
    bool fast = false;          // scan: the quick search
    bool allRates = false;      // scan: at every rate of the table, fastest first
    bool slowRates = false;     // scan --all-rates: 600, 300 and 110 bit/s too
    unsigned allowanceMs = 50;  // scan --fast: how long a reply may take to begin
    bool progress = false;      // scan: the progress line even when stderr is no terminal
    bool trace = false;         // every frame on stderr
    bool help = false;
    // watch: the devices, in the order given
    std::vector<uint8_t> addresses;
    // export: the window, the step, one device or every one, the journals'
    // folder (empty: the window's), and the file (.xlsx or .txt)
    CliTime from;
    CliTime to;
    bool fromGiven = false;  // report: else from the recording's start
    bool toGiven = false;    // report: else to its end
    int step = 1;
    std::optional<uint8_t> device;
    std::string journalFolder;
    std::string outputFile;
    // set-address, set-baud, zero, range, factory: the device is `address`;
    // the new address or rate; no question asked; how long the readings
    // before and after are averaged (the trail's folder is journalFolder)
    uint8_t newAddress = 0;
    uint32_t newRate = 0;
    bool yes = false;
    unsigned averageMs = 3000;
    // check: the calibrator's pressure (kPa), how long to average, the
    // tolerance (% of the span), and whether the run is the one as left
    std::optional<float> reference;
    int checkSeconds = 5;
    float tolerancePercent = 0.5f;
    bool asLeft = false;
};

// Parses the arguments after the program name; options may come before or
// after the command. Throws CliUsageError.
CliOptions parseCliOptions(const std::vector<std::string>& args);

extern const char* const kCliUsage;
