/*
 * Turns the command line into a SimOptions, or throws a UsageError with one line of explanation.
 * CLI11 splits the arguments, while the value checks are made by the small parsers here, called
 * from callbacks as each option is met. Checks that need the whole line, such as distinct device
 * addresses, come after the parse. A request for help returns before them.
 */
#include "sim/SimOptions.h"

#include <charconv>
#include <functional>
#include <limits>

#include <CLI/CLI.hpp>

#include "sim/SimLine.h"
#include "sim/UsageError.h"

// Nothing ties this text to the code: the ranges are repeated in parseSimOptions() and the control
// commands in SimServer::command(), so a change there has to be made here as well.
const char* const kSimUsage =
    R"(usage: vorn-sim [--link PATH | --serve ADDRESS] [--baud N] [--bits N]
                [--parity P] [--stop N] [--pace] [--echo] [--strict-gaps]
                [--log FILE] [--faults RATE] [--seed N]
                --device SETUP [--device SETUP ...]

A simulated line of transmitters on a pseudo-terminal. The first line of
stdout is the path of the line (with --serve, its address).

  --link PATH    also make a symbolic link to the line at PATH (removed on exit)
  --serve socket://HOST:PORT
                 serve the line as a transparent TCP server does (raw
                 RTU frames both ways) instead of on a pseudo-terminal; port 0
                 takes a free one. One client at a time: a new connection
                 takes the line from the one before. Every device hears
                 every request, whatever its baud=
  --serve rfc2217://HOST:PORT
                 the same through Telnet with COM-port control, as a device
                 server in RFC 2217 mode: the client sets the line's rate
                 (a device hears only at its own), and 0xFF is doubled
  --serve modbus-tcp://HOST:PORT
                 serve the line as a Modbus TCP gateway: MBAP requests, the
                 unit id as the device's address, several clients at once,
                 served in turn; a device that does not answer within 200 ms
                 after its request has gone out gets exception 0x0B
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
  --strict-gaps  a request that begins less than 3.5 characters (1.75 ms
                 above 19200 bit/s) after the frame before it runs on into
                 that frame, as on a real line: it is logged (EARLY) and not
                 answered. Without it such a request is logged and answered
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
the device at ADDR for one with serial number N; "pressure ADDR KPA" makes
the device at ADDR read KPA from then on, as a calibrator applies it (with
noise within 0.01 % of its span; "pressure ADDR none" ends it, the
temperature goes on as before); "unplug" on stdin makes
the line vanish as an unplugged adapter does (the client gets a hang-up, the
path and the --link go), "replug" brings it back, at the same --link; "quit"
on stdin, SIGINT or SIGTERM end it. With --serve, "unplug" stops listening
(connections are refused, as while a device server restarts) and "replug"
listens again on the same port; "disconnect" closes the client's
connection (every client's on a gateway); "stall" keeps taking connections
but never reads nor answers a request, "unstall" ends that. As a
modbus-tcp gateway also: "stale" (before the next reply, the client's reply
before it comes again under its own transaction id, as a late one), "refuse17" (function
17 refused with exception 01; "accept17" ends that), "nopath ADDR"
(exception 0x0A for the address; "path ADDR" ends that).
The log has one line per request ("RX 01 04 00 50 00 04 F1 D8") and per
reply ("TX ..."), "FAULT KIND ADDR" before a reply with a fault, "FAULTS ADDR
KIND" when a device's fault is set, "SERIAL ADDR N" when a device is swapped,
"RESTART n ..." when the n-th restart is
done, "UNPLUG" and "REPLUG PATH" (the line's new
path) when the line has gone or is back; with --serve "CONNECT" and
"DISCONNECT" when a client comes and goes, "STALL" and "UNSTALL"; as a
gateway "RATE N" when the client sets the rate (rfc2217) and "EXCEPTION
ADDR CODE" when it answers for a device, "GATEWAY COMMAND" once a command
of its own is taken and "STALE ID" when a late reply goes out (modbus-tcp).
)";

namespace {

// Accepts a value only if from_chars uses it up to its last character, so "9600x" fails although
// 9600 was read. A number too large for long long sets `error` and ends in the same message. For
// example, "--bits 9" gives "--bits 9: expected a whole number in 5..8". Callers rely on the range
// check when they cast the result to a narrower type.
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
    // The range test is written as a negation so that "nan", which from_chars reads, is refused:
    // each comparison with NaN is false, and the negation makes that an error.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !(parsed >= 0.0 && parsed <= 1.0)) {
        throw UsageError(option + " " + value + ": expected a share in 0..1, such as 0.1");
    }
    return parsed;
}

constexpr const char* kServedForms =
    "expected socket://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST:PORT";

// A free port is asked for in a roundabout way: the final 0 of "HOST:0" is replaced by 1, the
// parser is given "HOST:1", and the port is set back to 0 afterwards. The test includes the colon,
// so port 10 is not taken for port 0.
LineAddress parseServedAddress(const std::string& value) {
    // Port 0 asks the system for a free one; an address to connect to has none.
    const bool anyPort = value.ends_with(":0");
    LineAddress address;
    try {
        address = ParseLineAddress(anyPort ? value.substr(0, value.size() - 1) + "1" : value);
    } catch (const LineAddressError&) {
        throw UsageError("--serve " + value + ": " + kServedForms);
    }
    // An address that parses but is not a network one cannot be served, and gets the same message
    // as one that does not parse.
    if (!address.network()) {
        throw UsageError("--serve " + value + ": " + kServedForms);
    }
    if (anyPort) {
        address.port = 0;
    }
    return address;
}

// CLI11 names the option only in its own words: either a flag was given a
// value, or the line ended where an option's value should be.
std::string mismatchText(const CLI::App& app, const std::vector<std::string>& args) {
    // Looks for the first case by cutting each argument at its '='. For "--pace=false" the name
    // "--pace" is found and takes no values, so the answer is "--pace takes no value". A setup
    // such as addr=1 names no option, gives a null pointer and is passed over.
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        const CLI::Option* option =
            equals == std::string::npos ? nullptr : app.get_option_no_throw(arg.substr(0, equals));
        if (option != nullptr && option->get_expected_max() == 0) {
            return arg.substr(0, equals) + " takes no value";
        }
    }
    // What is left is an option at the end of the line without its value: a final "--baud" gives
    // "--baud needs a value". back() needs at least one argument, which a mismatch implies.
    return args.back().substr(0, args.back().find('=')) + " needs a value";
}

}  // namespace

SimOptions parseSimOptions(const std::vector<std::string>& args) {
    SimOptions options;
    CLI::App app;
    // Called without a name, this removes CLI11's own help flag, which would end the parse by an
    // exception. Help is then an ordinary flag that the caller reads from the options.
    app.set_help_flag();
    // A flag would otherwise accept a value of its own; with the override disabled, "--pace=false"
    // raises ArgumentMismatch, which mismatchText() puts into words.
    app.add_flag("-h,--help", options.help)->disable_flag_override();
    app.add_flag("--pace", options.pace)->disable_flag_override();
    app.add_flag("--echo", options.echo)->disable_flag_override();
    app.add_flag("--strict-gaps", options.strictGaps)->disable_flag_override();
    // Taken as they come, so that the first bad value on the line is the one told.
    auto value = [&app](const char* name, std::function<void(const std::string&)> take) {
        // The callback runs as soon as the option is parsed, once for each time it is given.
        // Repeated --device options therefore add up, while for a repeated --baud the last one
        // counts.
        app.add_option_function<std::string>(name, std::move(take))->trigger_on_parse();
    };
    value("--link", [&](const std::string& v) { options.linkPath = v; });
    value("--log", [&](const std::string& v) { options.logPath = v; });
    value("--serve", [&](const std::string& v) { options.serve = parseServedAddress(v); });
    value("--baud", [&](const std::string& v) {
        // The upper limit fits uint32_t, so the cast loses nothing.
        options.line.baud = static_cast<uint32_t>(parseNumber("--baud", v, 50, 4000000));
    });
    value("--bits", [&](const std::string& v) {
        options.line.dataBits = static_cast<unsigned>(parseNumber("--bits", v, 5, 8));
    });
    value("--stop", [&](const std::string& v) {
        options.line.stopBits = static_cast<unsigned>(parseNumber("--stop", v, 1, 2));
    });
    value("--parity", [&](const std::string& v) {
        // parseParityName() puts the parity straight into the options and returns false for a name
        // it does not know.
        if (!parseParityName(v, options.line.parity)) {
            throw UsageError("--parity " + v + ": expected none, odd, even, mark or space");
        }
    });
    value("--faults", [&](const std::string& v) { options.faultRate = parseRate("--faults", v); });
    value("--seed", [&](const std::string& v) {
        // parseNumber() works in long long, so a seed can go up to 2^63 - 1 and not through the
        // whole range of uint64_t.
        options.seed = static_cast<uint64_t>(
            parseNumber("--seed", v, 0, std::numeric_limits<long long>::max()));
    });
    // Setups are kept in the order given, which is also the order in which SimLine asks its
    // devices.
    value("--device",
          [&](const std::string& v) { options.devices.push_back(parseDeviceSetup(v)); });
    try {
        // CLI11's vector overload takes arguments from the back, so it has to be given them in
        // reverse. `args` itself stays in order, as mismatchText() looks at its last element.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        throw UsageError("unknown option '" + app.remaining().front() + "' (see --help)");
    } catch (const CLI::ArgumentMismatch&) {
        throw UsageError(mismatchText(app, args));
    }
    // Has to come before the checks below, or --help alone would fail for want of a --device. A
    // bad value on the same line is still reported, since its callback has already thrown during
    // the parse.
    if (options.help) {
        return options;
    }
    if (options.serve && !options.linkPath.empty()) {
        throw UsageError("--link and --serve exclude each other: a served line has no path");
    }
    if (options.devices.empty()) {
        throw UsageError("no --device given (see --help)");
    }
    // Done once all setups are known, because a clash involves two options. It covers the starting
    // addresses only; a readdress during the run can still bring two devices together, and
    // SimLine::handle() deals with that.
    checkDistinctAddresses(options.devices);
    return options;
}
