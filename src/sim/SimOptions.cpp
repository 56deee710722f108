#include "sim/SimOptions.h"

#include <charconv>
#include <limits>

#include "sim/SimLine.h"
#include "sim/UsageError.h"

const char* const kSimUsage =
    R"(usage: vorn-sim [--link PATH] [--baud N] [--bits N] [--parity P] [--stop N]
                [--pace] [--echo] [--log FILE] [--faults RATE] [--seed N]
                --device SETUP [--device SETUP ...]

A simulated line of transmitters on a pseudo-terminal. The first line of
stdout is the path of the line.

  --link PATH    also make a symbolic link to the line at PATH (removed on exit)
  --baud N       bit rate of the line (default 9600), and of every device
                 without a baud= of its own: a device answers only while the
                 client's side of the line is set to its rate
  --bits N       data bits, 5..8 (default 8)
  --parity P     none, odd, even, mark or space (default none)
  --stop N       stop bits, 1 or 2 (default 1)
  --pace         keep the line's bit rate both ways, as a real line would: a
                 request counts as arrived only once its wire time has passed
                 since its first byte, and replies (and echoes) go out one
                 byte per character time
  --echo         the line hears itself, as a two-wire adapter may: every byte
                 the client sends comes back to it, before the reply
  --log FILE     the request log (default stderr)
  --faults RATE  put a fault on this share of all replies (0..1, default 0),
                 each chosen at random among the faults below
  --seed N       seed of the random faults and noise bytes (default 1): the
                 same seed and requests give the same faults
  --device SETUP  one transmitter, a comma list of key=value:
                   addr=1..247 (required), model, serial, lower, upper (kPa),
                   id=TEXT (function 17), truncate=N (cut every reply),
                   behaviour=normal|fixed|silent|badcrc|echo-bad|delay|exception,
                   temperature=F, pressure=F (with fixed), delay=MS,
                   readdress=immediate|restart (default restart),
                   baud=N (its own rate instead of the line's: it hears
                   and answers only while the client's side of the line
                   is set to N bit/s),
                   fault=KIND (on every reply of the device)

Faults (fault=KIND, or at random with --faults):
  noise           1 to 6 random bytes, 10 ms later the reply
  other-address   the reply comes from the next address, with a good CRC
  other-function  the reply carries another function code, with a good CRC
  split           the reply's second half follows after 500 ms, longer than
                  a master's 300 ms interval time-out
  half            the reply stops after its first half
  silent          no reply at all, as if the device had gone from the line
                  (fault=KIND or the fault command only, never at random)

Control: SIGUSR1 or a line "restart" on stdin restarts every device,
"restart ADDR" the device at ADDR; "fault ADDR KIND" puts the fault KIND (or
"none") on every later reply of the device at ADDR; "serial ADDR N" swaps
the device at ADDR for one with serial number N; "unplug" on stdin makes
the line vanish as an unplugged adapter does (the client gets a hang-up, the
path and the --link go), "replug" brings it back, at the same --link; "quit"
on stdin, SIGINT or SIGTERM end it.
The log has one line per request ("RX 01 04 00 50 00 04 F1 D8") and per
reply ("TX ..."), "FAULT KIND ADDR" before a reply with a fault, "FAULTS ADDR
KIND" when a device's fault is set, "SERIAL ADDR N" when a device is swapped,
"RESTART n ..." when the n-th restart is
done, "UNPLUG" and "REPLUG PATH" (the line's new
path) when the line has gone or is back.
)";

namespace {

long long parseNumber(const std::string& option, const std::string& value, long long min,
                      long long max) {
    long long parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        parsed < min || parsed > max) {
        throw UsageError(option + " " + value + ": expected a whole number in " +
                         std::to_string(min) + ".." + std::to_string(max));
    }
    return parsed;
}

double parseRate(const std::string& option, const std::string& value) {
    double parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !(parsed >= 0.0 && parsed <= 1.0)) {
        throw UsageError(option + " " + value + ": expected a share in 0..1, such as 0.1");
    }
    return parsed;
}

}  // namespace

SimOptions parseSimOptions(const std::vector<std::string>& args) {
    SimOptions options;
    for (size_t k = 0; k < args.size(); ++k) {
        std::string option = args[k];
        std::string value;
        bool hasValue = false;
        if (const size_t eq = option.find('=');
            option.starts_with("--") && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            hasValue = true;
        }
        auto takeValue = [&]() -> const std::string& {
            if (!hasValue) {
                if (k + 1 >= args.size()) {
                    throw UsageError(option + " needs a value");
                }
                value = args[++k];
                hasValue = true;
            }
            return value;
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--pace") {
            options.pace = true;
        } else if (option == "--echo") {
            options.echo = true;
        } else if (option == "--link") {
            options.linkPath = takeValue();
        } else if (option == "--log") {
            options.logPath = takeValue();
        } else if (option == "--baud") {
            options.line.baud =
                static_cast<uint32_t>(parseNumber(option, takeValue(), 50, 4000000));
        } else if (option == "--bits") {
            options.line.dataBits = static_cast<unsigned>(parseNumber(option, takeValue(), 5, 8));
        } else if (option == "--stop") {
            options.line.stopBits = static_cast<unsigned>(parseNumber(option, takeValue(), 1, 2));
        } else if (option == "--parity") {
            if (!parseParityName(takeValue(), options.line.parity)) {
                throw UsageError("--parity " + value + ": expected none, odd, even, mark or space");
            }
        } else if (option == "--faults") {
            options.faultRate = parseRate(option, takeValue());
        } else if (option == "--seed") {
            options.seed = static_cast<uint64_t>(
                parseNumber(option, takeValue(), 0, std::numeric_limits<long long>::max()));
        } else if (option == "--device") {
            options.devices.push_back(parseDeviceSetup(takeValue()));
        } else {
            throw UsageError("unknown option '" + args[k] + "' (see --help)");
        }
        if (hasValue &&
            (option == "--help" || option == "-h" || option == "--pace" || option == "--echo")) {
            throw UsageError(option + " takes no value");
        }
    }
    if (options.help) {
        return options;
    }
    if (options.devices.empty()) {
        throw UsageError("no --device given (see --help)");
    }
    checkDistinctAddresses(options.devices);
    return options;
}
