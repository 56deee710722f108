/*
 * Turns the argument list of vornctl into a filled CliOptions, or throws CliUsageError with the
 * text to show the user. parseCliOptions registers a callback for each option that takes a value;
 * the callbacks use the parse helpers above it to check form and range while CLI11 walks the line.
 * The bare words are only collected during that walk: afterwards the first one is looked up as the
 * command and takeOperands reads the rest. Last come the rules that tie options to commands, which
 * need both the command and the record of which options were really given. No port or journal is
 * opened here.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include <CLI/CLI.hpp>

#include "cli/ConfigureCommands.h"
#include "link/BaudRates.h"

// Printed text and parsing rules are kept separately: the ranges named here (addresses 1..247,
// --interval 0.1..3600, --step 1..86400, --seconds 1..600) are repeated as numbers in the parsers
// below, so a change to one needs the other. Being a raw string, the text ends at the first
// closing parenthesis directly followed by a double quote, so it must not contain that pair.
const char* const kCliUsage =
    R"(usage: vornctl [options] COMMAND

Commands:
  ports               the machine's serial ports, their stable names
                      (/dev/serial/by-id), and every --port given
  scan [FIRST LAST]   probe the addresses FIRST..LAST (default 1..247) and
                      print the identification text of each device found
                      (12 (Vorn-1008)); with --all-rates also its rate
                      (12 (Vorn-1008) 19200)
  identity ADDR       model, serial number, lower and upper limit (kPa)
  read ADDR           one measurement: pressure (kPa) and temperature (°C)
  watch ADDR...       poll the devices together, each once a second (a
                      silent one less and less often, down to once a
                      minute, and again each second once it answers), and
                      print one CSV row a second for each (--interval sets
                      another period), in the order given: time, address,
                      pressure, temperature, link state ("Нет ошибок",
                      "Нет ответа", "Ошибка CRC", "Порт потерян" while the
                      port has gone: once the same port is back, at its
                      path or under the same /dev/serial/by-id name, it is
                      opened again with the same settings and the values
                      go on)
  check ADDR          one point check: with the calibrator's pressure
                      (--reference) applied, average the device's polls
                      over --seconds, print the reading, its spread and the
                      error in kPa and in % of the span (the device's
                      limits), and the verdict against --tolerance ("годен"
                      or "не годен"); the point goes into the device's
                      audit trail beside its journal (--journal)
  export FILE         write the recordings the window keeps in its journals,
                      no window needed: FILE.xlsx gets a sheet per device
                      ("Адрес 17 N12345"), FILE.txt the text table with a
                      device column; needs --from, --to and --step
  set-address ADDR NEW  give the device at ADDR the address NEW, as the
                      window does: NEW must not answer yet; then
                      "Адрес устройства изменен." or, when the device takes
                      it only once switched off and on, "Изменения вступят
                      в силу после повторного включения датчика"
  set-baud ADDR RATE  write the baud code of RATE (one of the --baud list;
                      2400, 4800, 9600 and 19200 have codes of their own,
                      the others code 0), in effect after the device is
                      switched off and on; only for models whose number
                      ends in 8
  zero ADDR           zero calibration
  range ADDR          range calibration
  factory ADDR        restore the factory calibration
                      These five ask the window's question on the terminal
                      and go on only on "да" (or "y"); --yes skips the
                      question, and without a terminal on stdin they refuse
                      (status 2) unless --yes is given. Each records its
                      event in the device's trail (<DIR>/<key>.events beside
                      its journal) with the mean of its readings over a few
                      seconds just before and just after
  report ADDR FILE    the commissioning report of the device whose last
                      address in the journals is ADDR: FILE.pdf (A4) or
                      FILE.xlsx (a sheet per section); its point checks,
                      calibrations and changes, link and chart over
                      --from..--to (default: its whole recording). The
                      serial number, rate and limits come from its journal
                      and audit trail; with --port the model, serial
                      number, limits and identification text are read from
                      the device itself and the line is that port

Options:
  --port PATH         the serial port (a device path, or a pseudo-terminal;
                      on Windows its name, such as COM7)
  --baud N            110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200
                      or 38400 (default 9600)
  --bits N            data bits, 5..8 (default 8)
  --parity P          none, odd, even, mark or space (default none)
  --stop N            stop bits, 1 or 2 (default 1)
  --echo              the adapter hears its own requests (a two-wire line
                      with echo): drop each request from the front of what
                      comes back
  --count N           watch: stop after N rows of each device
  --interval S        watch: seconds between polls of a device and between
                      rows, decimals allowed, 0.1..3600 (default 1)
  --fast              scan: wait at each address only as long as a reply
                      needs to begin (the probe's wire time and the
                      allowance), then probe again with the full time-outs
                      every address that gave a damaged or late reply
  --allowance MS      scan --fast: the answer allowance (default 50)
  --all-rates         scan: search at each rate from 38400 down to 1200,
                      fastest first; the port is left at the rate it had
  --slow              scan --all-rates: go on down to 600, 300 and 110
  --progress          scan: the progress line (rate, address, found so far)
                      on stderr even when it is not a terminal, where it is
                      shown anyway
  --from TIME         export, report: the first time, "YYYY-MM-DD HH:MM" (local time)
  --to TIME           export, report: the last time, "YYYY-MM-DD HH:MM" (included)
  --step S            export: every S-th sample, 1..86400
  --device ADDR       export: only the device whose last address is ADDR
  --journal DIR       export, report, check and the commands that change a
                      device: the journals' folder (default: the window's)
  --yes               the commands that change a device: no question
  --average S         the commands that change a device: seconds of polls
                      averaged before and after, decimals allowed, 0..60
                      (default 3; 0 none)
  --reference KPA     check: the pressure applied, kPa, within the device's
                      limits
  --seconds S         check: seconds to average the polls, 1..600 (default 5)
  --tolerance P       check: % of the span, above 0 (default 0.5)
  --as-left           check: the run is "как оставлено" (default "как
                      найдено")
  --trace             every frame sent and received on stderr: time, direction,
                      bytes and what they mean
  --help              this text

Exit status: 0 done; 1 the device did not answer or its reply was damaged
(watch: no device answered at all; export, report: no sample in the window,
and nothing written, or the file could not be written; set-address, set-baud
and the calibrations: also the new address taken, or a model without the
baud-rate change; check: the point failed, or the trail could not be
written); 2 also a change not confirmed;
2 bad input (export: also no journal in the folder, or none of --device;
report: no journal of a device last at ADDR; check: also a reference outside
the device's limits) (an unknown command or option, no port or one that cannot be
opened, an address outside 1..247, a baud rate not in the list). A port that
cannot be opened is told with the reason: no access (the user is not in the
dialout group), held by another program, or no such port.
)";

namespace {

// Reads the whole of `value` as a decimal integer within min..max, both ends included. `what`
// opens the error message, so callers pass the option's name or a noun such as "address". Callers
// narrow the result to smaller types without another check, so the max they pass must fit the type
// they cast to.
long long parseNumber(const std::string& what, const std::string& value, long long min,
                      long long max) {
    long long parsed = 0;
    // from_chars ignores the locale, skips no leading blanks and takes no plus sign, so " 12" and
    // "+12" fail while "-5" is read and then meets the range check.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // Comparing `end` with the end of the text refuses trailing characters: "12a" parses as 12 but
    // stops at the "a". A number too large for long long comes back as an error code, not as a
    // wrapped value.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        parsed < min || parsed > max) {
        throw CliUsageError(what + " '" + value + "' is not a whole number in " +
                            std::to_string(min) + ".." + std::to_string(max));
    }
    return parsed;
}

// The cast to uint8_t loses nothing because 247 is the highest value let through. Leading zeros
// are accepted, so "017" gives 17.
uint8_t parseAddress(const std::string& value) {
    return static_cast<uint8_t>(parseNumber("address", value, 1, 247));
}

// Seconds with decimals, to the millisecond; the point is a point whatever
// the locale.
unsigned parseIntervalMs(const std::string& value) {
    double seconds = 0;
    // The fixed format leaves out exponents: "1e3" is read as 1 and stops at the "e", which the
    // check of `end` then refuses.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds,
                                              std::chars_format::fixed);
    // The range is written as a negated "inside" test so that NaN, which from_chars can read from
    // the text "nan", fails it too; "below 0.1 or above 3600" would let NaN through.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !(seconds >= 0.1 && seconds <= 3600)) {
        throw CliUsageError("--interval '" + value +
                            "' is not a number of seconds in 0.1..3600 (such as 0.5)");
    }
    // Rounds rather than truncates, since a decimal fraction times 1000 may land just below the
    // whole number meant. "0.5" gives 500 and "0.2999" gives 300; the range keeps the result in
    // 100..3600000.
    return static_cast<unsigned>(std::lround(seconds * 1000));
}

// A decimal number with a point whatever the locale, and a sign.
float parseDecimal(const std::string& option, const std::string& value, const char* expected) {
    float parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed,
                                              std::chars_format::fixed);
    // from_chars also reads "inf" and "nan" as valid numbers; isfinite turns them away, so callers
    // can compare the result without thinking of either.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !std::isfinite(parsed)) {
        throw CliUsageError(option + " '" + value + "' is not " + expected);
    }
    return parsed;
}

// Gregorian rule: 2012 is a leap year, 2100 is not (divisible by 100 but not by 400), and 2000 is.
bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "YYYY-MM-DD HH:MM", a real day and time of the years a workbook shows.
CliTime parseTime(const std::string& option, const std::string& value) {
    CliTime t;
    // `p` is the read position shared by the calls of `field` below: each successful call moves it
    // past its digits and its separator, so the calls must run in the order of the text.
    const char* p = value.data();
    const char* end = p + value.size();
    // Reads exactly `digits` digits into `into`, then requires the character `after`; '\0' means
    // that nothing is required after the field. On false the position may already have moved, so
    // parsing has to stop there.
    auto field = [&](int& into, size_t digits, char after) {
        // Has to come before the digit test, which looks at `digits` characters and would
        // otherwise run past the end of a short text.
        if (static_cast<size_t>(end - p) < digits) {
            return false;
        }
        // from_chars takes a sign, which a field of a time never has.
        if (!std::all_of(p, p + digits, [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        const auto [q, error] = std::from_chars(p, p + digits, into);
        if (error != std::errc{} || q != p + digits) {
            return false;
        }
        p = q;
        if (after != '\0') {
            if (p == end || *p != after) {
                return false;
            }
            ++p;
        }
        return true;
    };
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The && chain runs the fields left to right and stops at the first failure. The final p ==
    // end refuses anything left over, such as the seconds in "2012-03-05 14:07:30"; "2012-3-05
    // 14:07" already fails at the month, because "3-" is not two digits.
    const bool parsed = field(t.year, 4, '-') && field(t.month, 2, '-') && field(t.day, 2, ' ') &&
                        field(t.hour, 2, ':') && field(t.minute, 2, '\0') && p == end;
    // The order matters: the month is known to be in 1..12 before it indexes kDays. February gets
    // its extra day here, so "2012-02-29" passes (28 + 1) and "2011-02-29" does not. Negative
    // hours and minutes need no test since the fields take digits only.
    if (!parsed || t.year < 1970 || t.year > 2105 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > kDays[t.month - 1] + (t.month == 2 && leapYear(t.year) ? 1 : 0) || t.hour > 23 ||
        t.minute > 59) {
        throw CliUsageError(option + " '" + value +
                            "' is not a time \"YYYY-MM-DD HH:MM\" (such as \"2012-03-05 14:07\")");
    }
    return t;
}

// The strict > asks for at least one character before the ending, so a file named just ".xlsx"
// does not count. The comparison is case-sensitive: "a.XLSX" does not end with ".xlsx".
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

uint8_t parseParity(const std::string& value) {
    // The position in this list is the value returned and stored in options.parity: none 0, odd 1,
    // even 2, mark 3, space 4. Reordering the names changes the setting, and the loop's limit of 5
    // must follow the length of the list.
    constexpr const char* kNames[] = {"none", "odd", "even", "mark", "space"};
    for (uint8_t code = 0; code < 5; ++code) {
        if (value == kNames[code]) {
            return code;
        }
    }
    throw CliUsageError("--parity '" + value + "': expected none, odd, even, mark or space");
}

// Matches the word exactly, case included. The commands that change a device are not listed here
// but looked up through configureCommandOf, which is asked once the other words have failed to
// match.
CliCommand parseCommand(const std::string& word) {
    if (word == "ports")
        return CliCommand::Ports;
    if (word == "scan")
        return CliCommand::Scan;
    if (word == "identity")
        return CliCommand::Identity;
    if (word == "read")
        return CliCommand::Read;
    if (word == "watch")
        return CliCommand::Watch;
    if (word == "export")
        return CliCommand::Export;
    if (word == "report")
        return CliCommand::Report;
    if (word == "check")
        return CliCommand::Check;
    if (const std::optional<CliCommand> configure = configureCommandOf(word))
        return *configure;
    throw CliUsageError("unknown command '" + word + "' (see --help)");
}

// Checks the number and form of the words after the command and stores them in `options`.
// options.command must already be set, as the switch works on it; `command` is the word as typed
// and serves the messages.
void takeOperands(CliOptions& options, const std::string& command,
                  const std::vector<std::string>& operands) {
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a command is added.
    switch (options.command) {
        case CliCommand::Ports:
            if (!operands.empty()) {
                throw CliUsageError("ports takes no operand");
            }
            return;
        case CliCommand::Scan:
            // A single address is refused rather than taken as either end of the range. With no
            // operand at all, first and last keep the values CliOptions starts with.
            if (operands.size() == 1 || operands.size() > 2) {
                throw CliUsageError("scan takes no operand or FIRST LAST");
            }
            if (operands.size() == 2) {
                options.first = parseAddress(operands[0]);
                options.last = parseAddress(operands[1]);
                // Equal ends are allowed: "scan 17 17" covers the one address 17.
                if (options.first > options.last) {
                    throw CliUsageError("scan: FIRST is above LAST");
                }
            }
            return;
        case CliCommand::Identity:
        case CliCommand::Read:
        case CliCommand::Check:
            if (operands.size() != 1) {
                throw CliUsageError(command + " takes one operand, the device address");
            }
            options.address = parseAddress(operands[0]);
            return;
        case CliCommand::Watch:
            if (operands.empty()) {
                throw CliUsageError("watch takes one device address or more");
            }
            for (const std::string& operand : operands) {
                const uint8_t address = parseAddress(operand);
                // Duplicates are found by the parsed number, not by the text, so "17 017" is
                // refused as well. Addresses are appended as they come, which keeps the order of
                // the command line.
                if (std::find(options.addresses.begin(), options.addresses.end(), address) !=
                    options.addresses.end()) {
                    throw CliUsageError("watch: address " + operand + " is given twice");
                }
                options.addresses.push_back(address);
            }
            return;
        case CliCommand::Export:
            if (operands.size() != 1) {
                throw CliUsageError("export takes one operand, the file to write");
            }
            if (!endsWith(operands[0], ".xlsx") && !endsWith(operands[0], ".txt")) {
                throw CliUsageError("export: '" + operands[0] +
                                    "' is neither a .xlsx nor a .txt file");
            }
            options.outputFile = operands[0];
            return;
        case CliCommand::SetAddress:
        case CliCommand::SetBaud:
        case CliCommand::Zero:
        case CliCommand::Range:
        case CliCommand::Factory:
            // These commands differ in their operands, so their checks are left to
            // takeConfigureOperands.
            takeConfigureOperands(options, command, operands);
            return;
        case CliCommand::Report:
            if (operands.size() != 2) {
                throw CliUsageError("report takes two operands, the device address and the file");
            }
            options.address = parseAddress(operands[0]);
            // The ending is checked already at this point, so a wrong file type is told before any
            // device or journal is touched.
            if (!endsWith(operands[1], ".pdf") && !endsWith(operands[1], ".xlsx")) {
                throw CliUsageError("report: '" + operands[1] +
                                    "' is neither a .pdf nor a .xlsx file");
            }
            options.outputFile = operands[1];
            return;
    }
}

// CLI11 names the option only in its own words: either a flag was given a
// value, or the line ended where an option's value should be.
std::string mismatchText(const CLI::App& app, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        const CLI::Option* option =
            equals == std::string::npos ? nullptr : app.get_option_no_throw(arg.substr(0, equals));
        // A flag is told from an option with a value by its expected maximum of 0. Text with "="
        // that matches no registered option gives a null pointer and is passed over.
        if (option != nullptr && option->get_expected_max() == 0) {
            return arg.substr(0, equals) + " takes no value";
        }
    }
    return args.back().substr(0, args.back().find('=')) + " needs a value";
}

}  // namespace

CliOptions parseCliOptions(const std::vector<std::string>& args) {
    CliOptions options;
    std::vector<std::string> words;
    // The ...Given marks record that an option stood on the line. The value alone cannot show
    // that: "--count" might repeat a default, and 0 is a valid --allowance. options.device and
    // options.reference need no mark, as they can be tested for being set.
    bool countGiven = false;
    bool intervalGiven = false;
    bool allowanceGiven = false;
    bool fromGiven = false, toGiven = false, stepGiven = false, journalGiven = false;
    bool checkGiven = false;

    CLI::App app;
    // Called without a name, this removes CLI11's own help flag, which would leave parse() by an
    // exception. The flag added next only sets options.help, and the caller gets the options back.
    app.set_help_flag();
    app.add_flag("-h,--help", options.help)->disable_flag_override();
    // A callback rather than a plain bool, because the flag has to set checkGiven too and so fall
    // under the rule that keeps the check options to check.
    app.add_flag_callback("--as-left", [&] { options.asLeft = checkGiven = true; })
        ->disable_flag_override();
    const std::pair<const char*, bool*> flags[] = {
        {"--echo", &options.echo},
        {"--fast", &options.fast},
        {"--all-rates", &options.allRates},
        {"--slow", &options.slowRates},
        {"--progress", &options.progress},
        {"--trace", &options.trace},
        {"--yes", &options.yes},
    };
    for (const auto& [name, set] : flags) {
        // With overriding disabled, CLI11 refuses "--echo=false" with an ArgumentMismatch, which
        // mismatchText words for the user, instead of letting the value switch the flag off.
        app.add_flag(name, *set)->disable_flag_override();
    }
    // Taken as they come, so that the first bad value on the line is the one told.
    auto value = [&app](const char* name, std::function<void(const std::string&)> take) {
        // By default CLI11 runs the callbacks once the whole line has been read; trigger_on_parse
        // runs each as its option is met. The callbacks hold references to `options` and the
        // marks, which is sound because parsing ends before this function returns.
        app.add_option_function<std::string>(name, std::move(take))->trigger_on_parse();
    };
    // Each --port adds to the list, while the other values simply overwrite the earlier one. How
    // many ports are allowed depends on the command, so that is checked at the end.
    value("--port", [&](const std::string& v) { options.ports.push_back(v); });
    value("--baud", [&](const std::string& text) {
        // The wide range only makes sure that the text is a number that fits uint32_t; isBaudRate
        // is the real test. So "fast" is told as not a whole number, and 9601 with the list of
        // rates.
        const long long baud = parseNumber("--baud", text, 1, 1'000'000'000);
        if (!isBaudRate(baud)) {
            throw CliUsageError("--baud " + text + ": not one of " + baudRatesText());
        }
        options.baud = static_cast<uint32_t>(baud);
    });
    value("--bits", [&](const std::string& v) {
        options.dataBits = static_cast<uint8_t>(parseNumber("--bits", v, 5, 8));
    });
    value("--parity", [&](const std::string& v) { options.parity = parseParity(v); });
    value("--stop", [&](const std::string& v) {
        // Stores a code, not the count: "1" becomes 0 and "2" becomes 2. Code that reads
        // options.stopBits must not take it for the number of stop bits.
        options.stopBits = parseNumber("--stop", v, 1, 2) == 2 ? 2 : 0;
    });
    value("--allowance", [&](const std::string& v) {
        options.allowanceMs = static_cast<unsigned>(parseNumber("--allowance", v, 0, 60000));
        allowanceGiven = true;
    });
    value("--interval", [&](const std::string& v) {
        options.periodMs = parseIntervalMs(v);
        intervalGiven = true;
    });
    value("--count", [&](const std::string& v) {
        options.count = static_cast<int>(parseNumber("--count", v, 1, 1'000'000'000));
        countGiven = true;
    });
    value("--from", [&](const std::string& v) {
        options.from = parseTime("--from", v);
        fromGiven = true;
    });
    value("--to", [&](const std::string& v) {
        options.to = parseTime("--to", v);
        toGiven = true;
    });
    value("--step", [&](const std::string& v) {
        options.step = static_cast<int>(parseNumber("--step", v, 1, 86400));
        stepGiven = true;
    });
    value("--device", [&](const std::string& v) { options.device = parseAddress(v); });
    bool averageGiven = false;
    value("--average", [&](const std::string& v) {
        options.averageMs = parseAverageMs(v);
        averageGiven = true;
    });
    value("--journal", [&](const std::string& v) {
        options.journalFolder = v;
        journalGiven = true;
    });
    value("--reference", [&](const std::string& v) {
        // Any finite number passes, negative ones included. The device's limits are not known
        // while the line is being parsed, so nothing is compared with them here.
        options.reference = parseDecimal("--reference", v, "a pressure in kPa (such as 400.5)");
        checkGiven = true;
    });
    value("--seconds", [&](const std::string& v) {
        options.checkSeconds = static_cast<int>(parseNumber("--seconds", v, 1, 600));
        checkGiven = true;
    });
    value("--tolerance", [&](const std::string& v) {
        const float tolerance =
            parseDecimal("--tolerance", v, "a percentage above 0 (such as 0.5)");
        // parseDecimal has already refused NaN and infinity, so this is left to turn away zero and
        // negative numbers.
        if (!(tolerance > 0)) {
            throw CliUsageError("--tolerance '" + v +
                                "' is not a percentage above 0 (such as 0.5)");
        }
        options.tolerancePercent = tolerance;
        checkGiven = true;
    });
    // -5 is a word too (an address, if a bad one): CLI11 takes a dash and a
    // digit for an option only when such an option exists.
    app.add_option("words", words);
    try {
        // CLI11 takes a vector of arguments in reverse order and works on it from the back. The
        // copy also leaves `args` as typed for mismatchText.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        // Bare words all go to `words`, so what CLI11 has left over is an argument that looks like
        // an option but is not registered.
        throw CliUsageError("unknown option '" + app.remaining().front() + "' (see --help)");
    } catch (const CLI::ArgumentMismatch&) {
        throw CliUsageError(mismatchText(app, args));
    }
    // Returned before the command is looked at, so "--help" works alone and beside an unknown
    // command. A bad option value on the same line is still an error, because its callback has
    // already thrown.
    if (options.help) {
        return options;
    }
    if (words.empty()) {
        throw CliUsageError("no command given (see --help)");
    }
    options.command = parseCommand(words[0]);
    // `words` is not empty here, so begin() + 1 is valid; for a command standing alone it gives an
    // empty operand list.
    takeOperands(options, words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    if (countGiven && options.command != CliCommand::Watch) {
        throw CliUsageError("--count is for watch only");
    }
    if (intervalGiven && options.command != CliCommand::Watch) {
        throw CliUsageError("--interval is for watch only");
    }
    if ((options.fast || options.allRates) && options.command != CliCommand::Scan) {
        throw CliUsageError("--fast and --all-rates are for scan only");
    }
    if (options.progress && options.command != CliCommand::Scan) {
        throw CliUsageError("--progress is for scan only");
    }
    // Asking for --all-rates is enough to tie --slow to scan, because the check above has already
    // refused --all-rates with another command. The same holds for --allowance through --fast
    // below.
    if (options.slowRates && !options.allRates) {
        throw CliUsageError("--slow is for scan --all-rates only");
    }
    if (allowanceGiven && !options.fast) {
        throw CliUsageError("--allowance is for scan --fast only");
    }
    const bool exporting = options.command == CliCommand::Export;
    const bool checking = options.command == CliCommand::Check;
    // Asked by the word rather than by listing the enumerators, so a command known to
    // configureCommandOf comes under the --yes, --average and --journal rules without a change
    // here.
    const bool configuring = configureCommandOf(words[0]).has_value();
    const bool reporting = options.command == CliCommand::Report;
    // Passed on because from and to hold some value even when not given; the marks let a reader of
    // the options tell a chosen limit from an open one.
    options.fromGiven = fromGiven;
    options.toGiven = toGiven;
    if (reporting) {
        if (stepGiven || options.device) {
            throw CliUsageError("--step and --device are for export only");
        }
        // Compared only when both are given, since a report may leave either end open. Equal times
        // pass.
        if (fromGiven && toGiven && options.to < options.from) {
            throw CliUsageError("report: --from is later than --to");
        }
    } else if (!exporting && (fromGiven || toGiven || stepGiven || options.device)) {
        throw CliUsageError("--from, --to, --step and --device are for export and report only");
    }
    if (!exporting && !reporting && !configuring && !checking && journalGiven) {
        throw CliUsageError(
            "--journal is for export, report, check and the commands that change a device");
    }
    if (!configuring && (options.yes || averageGiven)) {
        throw CliUsageError("--yes and --average are for the commands that change a device");
    }
    if (checkGiven && !checking) {
        throw CliUsageError("--reference, --seconds, --tolerance and --as-left are for check only");
    }
    // CliOptions can leave the reference unset, and a point check has nothing to measure the error
    // against without it. The stray-option rule comes first, so past it checkGiven can only belong
    // to check.
    if (checking && !options.reference) {
        throw CliUsageError("check needs --reference KPA");
    }
    if (exporting) {
        if (!fromGiven || !toGiven || !stepGiven) {
            throw CliUsageError("export needs --from, --to and --step");
        }
        // Reached only with both times given, so no default is compared. Equal times are accepted,
        // as for a report.
        if (options.to < options.from) {
            throw CliUsageError("export: --from is later than --to");
        }
        if (!options.ports.empty()) {
            throw CliUsageError("export reads the journals and takes no --port");
        }
    }
    // A report may have no port or one: without a port it relies on the journals alone.
    if (reporting && options.ports.size() > 1) {
        throw CliUsageError("report reads one device; --port is given " +
                            std::to_string(options.ports.size()) + " times");
    }
    // The rule is written by exclusion: a command added later needs exactly one --port unless it
    // is named here. ports takes any number, and export and report have had their own checks
    // above.
    if (options.command != CliCommand::Ports && !exporting && !reporting) {
        if (options.ports.empty()) {
            throw CliUsageError("no port given (--port PATH)");
        }
        if (options.ports.size() > 1) {
            throw CliUsageError(words[0] + " works on one port; --port is given " +
                                std::to_string(options.ports.size()) + " times");
        }
    }
    return options;
}
