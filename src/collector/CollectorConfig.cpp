/*
 * Turns an INI text or a command line into one CollectorConfig, and writes such a config back as
 * INI. Text goes line by line through the key setters, which check each value and store it; a
 * final pass over the whole result catches what is missing or contradictory. The command line
 * either reads a file or builds a single line from its own options, then lays its remaining
 * options over the result through the same setters, so both sources obey the same rules. A refused
 * value ends the work at once with a ConfigError, whose prefix comes from a Place passed down to
 * the value parsers.
 */
#include "collector/CollectorConfig.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "link/BaudRates.h"
#include "link/LineAddress.h"

namespace {

// Far above any real configuration.
constexpr size_t kConfigLimit = 1024 * 1024;
// The index is the stored parity code, so the order is fixed: parseParity returns the index and
// configText looks the name up by it. Both also use the length 5 as a literal, to be changed
// together with this list.
constexpr const char* kParityNames[] = {"none", "odd", "even", "mark", "space"};

// Strips '\r' as well, since getline leaves it on lines that end in CRLF. A text of blanks alone
// comes back empty.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Where a value came from, for the error line.
struct Place {
    std::string file;
    int line = 0;  // 0: the command line
    std::string section;
    // On the command line this holds the option as typed, such as --baud, and file and section
    // stay empty.
    std::string key;

    [[noreturn]] void fail(const std::string& what) const {
        std::string text;
        if (line > 0) {
            text = file + ":" + std::to_string(line) + ": [" + section + "] " + key + ": ";
        } else {
            text = key + ": ";
        }
        throw ConfigError(text + what);
    }
};

// `what` finishes the sentence of the error: "'300' is not an address in 1..247". Both bounds are
// inclusive.
long long parseInteger(const Place& at, const std::string& value, long long low, long long high,
                       const std::string& what) {
    long long number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars stops at the first character it cannot use, so the end pointer must reach the end
    // of the text: "12x" stops at x and is refused. A number too large for long long sets the
    // error code, and leading blanks or a '+' are not accepted.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        number < low || number > high) {
        at.fail("'" + value + "' is not " + what);
    }
    return number;
}

uint32_t parseBaud(const Place& at, const std::string& value) {
    long long baud = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), baud);
    // The rate is tested while still a long long, so a negative or huge number is judged as
    // written and not after being cut to 32 bits.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !isBaudRate(baud)) {
        at.fail(value + " is not a baud rate (" + baudRatesText() + ")");
    }
    return static_cast<uint32_t>(baud);
}

// "even" gives 2, its index in kParityNames. The match is exact, so "Even" is refused.
uint8_t parseParity(const Place& at, const std::string& value) {
    for (uint8_t code = 0; code < 5; ++code) {
        if (value == kParityNames[code]) {
            return code;
        }
    }
    at.fail("'" + value + "' is not none, odd, even, mark or space");
}

// The stored code is not the count: "1" becomes 0 and "2" stays 2. configText turns it back the
// same way.
uint8_t parseStopBits(const Place& at, const std::string& value) {
    return parseInteger(at, value, 1, 2, "1 or 2") == 2 ? 2 : 0;
}

// Lower case only; an empty value is neither yes nor no and is refused.
bool parseYesNo(const Place& at, const std::string& value) {
    if (value == "yes" || value == "true" || value == "on" || value == "1") {
        return true;
    }
    if (value == "no" || value == "false" || value == "off" || value == "0") {
        return false;
    }
    at.fail("'" + value + "' is not yes or no");
}

// Seconds with decimals, to the millisecond; a point whatever the locale.
unsigned parseInterval(const Place& at, const std::string& value) {
    double seconds = 0;
    // The fixed format leaves no room for exponents: "1e1" stops at the e and fails the end test
    // below.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds,
                                              std::chars_format::fixed);
    // The range is written as a negated "inside" test because from_chars also reads "nan", for
    // which each comparison is false; testing for "below or above" would let it through.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !(seconds >= 0.1 && seconds <= 3600)) {
        at.fail("'" + value + "' is not a number of seconds in 0.1..3600 (such as 0.5)");
    }
    // Rounded, not cut: a product that lands just under a whole number in binary would otherwise
    // lose a millisecond. "0.25" gives 250, "0.1234" gives 123.
    return static_cast<unsigned>(std::lround(seconds * 1000));
}

uint8_t parseAddress(const Place& at, const std::string& value) {
    // The upper bound of 247 is what makes the cast to eight bits lossless.
    return static_cast<uint8_t>(parseInteger(at, value, 1, 247, "an address in 1..247"));
}

// Appends to the list the caller holds, so it serves both a devices key and --device. Duplicates
// are found by number, not by spelling: "1" and "01" collide.
void addDevice(const Place& at, std::vector<uint8_t>& devices, const std::string& value) {
    const uint8_t address = parseAddress(at, value);
    if (std::find(devices.begin(), devices.end(), address) != devices.end()) {
        at.fail("address " + value + " is given twice");
    }
    devices.push_back(address);
}

// "1, 2, 5" or "1 2 5".
std::vector<uint8_t> parseDevices(const Place& at, const std::string& value) {
    std::vector<uint8_t> devices;
    std::string word;
    std::string spaced = value;
    // With commas turned into blanks, the stream skips runs of either, so "1,,2" and "1, 2," both
    // read as 1 and 2.
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words(spaced);
    while (words >> word) {
        addDevice(at, devices, word);
    }
    // Reached with an empty value or one of commas and blanks alone, where the loop found no word.
    if (devices.empty()) {
        at.fail("no address given");
    }
    return devices;
}

// The broker keeps topics that begin with '$' to itself: what is published
// there is acknowledged and never delivered.
void refuseReserved(const Place& at, const std::string& value) {
    // Looks at the first character only, as a '$' further on does not make a topic reserved. An
    // empty value passes.
    if (value.starts_with('$')) {
        at.fail("'" + value + "' begins with '$', which the broker keeps for itself");
    }
}

// `key` of [broker]; `at` names it in errors (a line of the file, or an option).
void setBrokerKey(CollectorConfig& config, const std::string& key, const Place& at,
                  const std::string& value) {
    // The key comes apart from `at` because the two differ for options: --broker arrives with key
    // "url" while errors must name "--broker".
    if (key == "url") {
        if (!value.starts_with("mqtt://") && !value.starts_with("mqtts://")) {
            at.fail("'" + value + "' is not mqtt://HOST:PORT nor mqtts://HOST:PORT");
        }
        config.url = value;
    } else if (key == "client_id") {
        config.clientId = value;
    } else if (key == "user") {
        config.user = value;
    } else if (key == "password_file") {
        // Found now, with its place, rather than at the first connection.
        if (!value.empty() && !std::ifstream(value, std::ios::binary)) {
            at.fail("'" + value + "' cannot be read (" + std::strerror(errno) + ")");
        }
        // The path is stored, not the content. An empty value skips the test above and leaves no
        // file set.
        config.passwordFile = value;
    } else if (key == "ca_file") {
        config.caFile = value;
    } else if (key == "topic_prefix") {
        refuseReserved(at, value);
        config.topicPrefix = value;
    } else if (key == "name") {
        refuseReserved(at, value);
        config.name = value;
    } else if (key == "homeassistant") {
        config.homeAssistant = parseYesNo(at, value);
    } else if (key == "homeassistant_prefix") {
        if (value.empty()) {
            at.fail("empty; the default is homeassistant");
        }
        refuseReserved(at, value);
        config.homeAssistantPrefix = value;
    } else if (key == "password") {
        // Has its own branch so that the reader is told where the password belongs, not merely
        // that the key is unknown. The message leaves the value out, which keeps a password from
        // reaching the log.
        at.fail("a password is never written here: put it in a file named by password_file");
    } else {
        at.fail(
            "unknown key (url, client_id, user, password_file, ca_file, topic_prefix, name, "
            "homeassistant, homeassistant_prefix)");
    }
}

void setCollectorKey(CollectorConfig& config, const std::string& key, const Place& at,
                     const std::string& value) {
    if (key == "journal") {
        config.journal = value;
    } else if (key == "interval") {
        config.intervalMs = parseInterval(at, value);
    } else {
        at.fail("unknown key (journal, interval)");
    }
}

// A port's path as it is, or a network address that must be whole.
std::string parsePort(const Place& at, const std::string& value) {
    // Called for its exceptions alone; the parsed address is dropped and the text is kept as
    // written, so configText can print it unchanged.
    try {
        ParseLineAddress(value);
    } catch (const LineAddressError& e) {
        // No break is needed, since each case leaves through fail(). A fault without a case here
        // would drop out of the switch and the port would be accepted, so a new AddressFault needs
        // its own case.
        switch (e.fault()) {
            case AddressFault::UnknownScheme:
                at.fail("'" + value +
                        "' is no address (socket://, rfc2217:// or modbus-tcp://HOST:PORT)");
            case AddressFault::NoHost:
                at.fail("'" + value + "' has no host");
            case AddressFault::BadPort:
                at.fail("'" + value + "' has no TCP port 1..65535");
        }
    }
    return value;
}

// Takes the key from `at`, which works because its caller is the file reader; the command line
// calls the value parsers directly.
void setLineKey(LineConfig& line, const Place& at, const std::string& value) {
    const std::string& key = at.key;
    if (key == "port") {
        line.port = parsePort(at, value);
    } else if (key == "baud") {
        line.baud = parseBaud(at, value);
    } else if (key == "parity") {
        line.parity = parseParity(at, value);
    } else if (key == "stop_bits") {
        line.stopBits = parseStopBits(at, value);
    } else if (key == "echo") {
        line.echo = parseYesNo(at, value);
    } else if (key == "devices") {
        // Assigned, not appended: a second devices key in the same section replaces the first.
        line.devices = parseDevices(at, value);
    } else if (key == "search") {
        if (value != "at-start") {
            at.fail("'" + value + "' is not at-start");
        }
        line.searchAtStart = true;
    } else {
        at.fail("unknown key (port, baud, parity, stop_bits, echo, devices, search)");
    }
}

// What every line needs, once all is read.
void checkLines(const CollectorConfig& config, const std::string& where) {
    // These tests wait for the end of the text because keys may come in any order within a
    // section. `where` carries the file name without a line number, as something missing has no
    // line.
    if (config.lines.empty()) {
        throw ConfigError(where + "no line to poll (a [line NAME] section, or --line)");
    }
    for (const LineConfig& line : config.lines) {
        const std::string section = "[line " + line.name + "]";
        if (line.port.empty()) {
            throw ConfigError(where + section + ": no port");
        }
        // Together with the next test this demands exactly one source of devices: a list or the
        // search.
        if (line.devices.empty() && !line.searchAtStart) {
            throw ConfigError(where + section +
                              ": no devices (devices = 1, 2, 5 or search = at-start)");
        }
        if (!line.devices.empty() && line.searchAtStart) {
            throw ConfigError(where + section + ": devices and search = at-start together");
        }
        // Skips itself by address, not by name, and compares ports as text. The port is known to
        // be non-empty here, so a later line without one is not mistaken for a duplicate.
        for (const LineConfig& other : config.lines) {
            if (&other != &line && other.port == line.port) {
                throw ConfigError(where + section + ": port " + line.port +
                                  " is another line's too");
            }
        }
    }
}

// The inverse of parseInterval: 2000 gives "2", 1500 gives "1.5" and 1050 gives "1.05". The %03u
// keeps the zero after the point in the last one.
std::string secondsText(unsigned ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000) {
        char decimals[8];
        std::snprintf(decimals, sizeof decimals, ".%03u", ms % 1000);
        std::string d = decimals;
        // Stops before the point, because a non-zero remainder leaves at least one digit other
        // than 0.
        while (d.back() == '0') {
            d.pop_back();
        }
        text += d;
    }
    return text;
}

// CLI11 names the option only in its own words: either a flag was given a
// value, or the line ended where an option's value should be.
std::string mismatchText(const CLI::App& app, const std::vector<std::string>& args) {
    // Looks for a flag with a value first: in "--echo=yes" the part before '=' names an option
    // that expects none.
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        const CLI::Option* option =
            equals == std::string::npos ? nullptr : app.get_option_no_throw(arg.substr(0, equals));
        if (option != nullptr && option->get_expected_max() == 0) {
            return arg.substr(0, equals) + " takes no value";
        }
    }
    // No such flag, so the last argument is the one left without its value, as in a line that ends
    // in --baud. Needs at least one argument, which a mismatch implies.
    return args.back().substr(0, args.back().find('=')) + " needs a value";
}

}  // namespace

// Our own reader rather than libinih: inih calls back only for key = value
// lines, so a section without keys ([printer], [line], a second [broker])
// would pass unseen, and a line it refuses comes back as a bare line number
// without the reason.
CollectorConfig parseConfigText(const std::string& text, const std::string& fileName) {
    CollectorConfig config;
    enum class Section { None, Broker, Collector, Line } section = Section::None;
    std::string sectionName;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    // Section names met so far. A repeated section is refused instead of merged.
    std::vector<std::string> seen;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trimmed(raw);
        // Comment signs count only at the start of a line; in "name = a #1" the '#' belongs to the
        // value.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        if (line[0] == '[') {
            // Also refuses a lone "[", so the text has at least two characters when both brackets
            // are cut off below.
            if (line.back() != ']') {
                throw ConfigError(where + "a section line ends with ']'");
            }
            sectionName = trimmed(line.substr(1, line.size() - 2));
            if (std::find(seen.begin(), seen.end(), sectionName) != seen.end()) {
                throw ConfigError(where + "[" + sectionName + "] comes twice");
            }
            seen.push_back(sectionName);
            if (sectionName == "broker") {
                section = Section::Broker;
            } else if (sectionName == "collector") {
                section = Section::Collector;
            } else if (sectionName.starts_with("line ") || sectionName == "line") {
                // Cutting four characters serves both forms: "line" leaves nothing and gets the
                // error about a name, "line east" leaves " east", trimmed to "east". A name such
                // as "liner" does not get here.
                const std::string name = trimmed(sectionName.substr(4));
                if (name.empty()) {
                    throw ConfigError(where + "[line] needs a name: [line NAME]");
                }
                section = Section::Line;
                // Rebuilt with a single blank, for the errors of the keys that follow.
                sectionName = "line " + name;
                // The keys that follow go to lines.back(), so the new entry must exist before the
                // next line is read, even if the section turns out to be empty.
                config.lines.push_back(LineConfig{});
                config.lines.back().name = name;
            } else {
                throw ConfigError(where + "[" + sectionName +
                                  "] is not a section (broker, collector, line NAME)");
            }
            continue;
        }
        // Splits at the first '=', so a value may contain more of them.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            throw ConfigError(where + "expected key = value");
        }
        // Keeps the None case of the switch below from being reached; it is there to cover the
        // whole enum.
        if (section == Section::None) {
            throw ConfigError(where + "a key before any [section]");
        }
        Place at{fileName, number, sectionName, trimmed(line.substr(0, equals))};
        const std::string value = trimmed(line.substr(equals + 1));
        switch (section) {
            case Section::Broker:
                setBrokerKey(config, at.key, at, value);
                break;
            case Section::Collector:
                setCollectorKey(config, at.key, at, value);
                break;
            case Section::Line:
                setLineKey(config.lines.back(), at, value);
                break;
            case Section::None:
                break;
        }
    }
    checkLines(config, fileName + ": ");
    return config;
}

CollectorConfig readConfigFile(const std::string& path) {
    std::error_code error;
    // Asked before opening, because on Linux a folder can be opened as a stream and fails only
    // when read. With the error_code form, a path that does not exist gives false instead of
    // throwing and is reported by the open.
    if (std::filesystem::is_directory(path, error)) {
        throw ConfigError(path + ": cannot be read (a folder)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError(path + ": cannot be read");
    }
    // Read up to a bound: a device file (/dev/zero) or a wrong file never ends.
    std::string text(kConfigLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as a failure: a file shorter than the buffer sets eofbit and failbit in
    // the normal course, and gcount() tells how much arrived.
    if (in.bad()) {
        throw ConfigError(path + ": cannot be read");
    }
    text.resize(static_cast<size_t>(in.gcount()));
    // The buffer is one byte longer than the limit to tell the two cases apart: 1048576 bytes are
    // accepted, while a 1048577th shows that there is more.
    if (text.size() > kConfigLimit) {
        throw ConfigError(path + ": larger than " + std::to_string(kConfigLimit / 1024) +
                          " KiB, not a configuration");
    }
    return parseConfigText(text, path);
}

std::string configText(const CollectorConfig& config) {
    std::ostringstream out;
    // An empty value is written as a comment, such as "# user =", which shows that the key exists
    // and leaves its empty default in place when read back.
    auto optional = [&out](const char* key, const std::string& value) {
        if (value.empty()) {
            out << "# " << key << " =\n";
        } else {
            out << key << " = " << value << '\n';
        }
    };
    out << "[broker]\n"
        << "url = " << config.url << '\n';
    optional("client_id", config.clientId);
    optional("user", config.user);
    optional("password_file", config.passwordFile);
    optional("ca_file", config.caFile);
    out << "topic_prefix = " << config.topicPrefix << '\n';
    optional("name", config.name);
    out << "homeassistant = " << (config.homeAssistant ? "yes" : "no") << '\n'
        << "homeassistant_prefix = " << config.homeAssistantPrefix << '\n';
    out << "\n[collector]\n";
    optional("journal", config.journal);
    out << "interval = " << secondsText(config.intervalMs) << '\n';
    for (const LineConfig& line : config.lines) {
        out << "\n[line " << line.name << "]\n"
            << "port = " << line.port << '\n'
            << "baud = " << line.baud << '\n'
            << "parity = " << kParityNames[line.parity % 5] << '\n'
            << "stop_bits = " << (line.stopBits == 2 ? 2 : 1) << '\n'
            << "echo = " << (line.echo ? "yes" : "no") << '\n';
        // One of the two is written, since checkLines refuses a line that has both.
        if (line.searchAtStart) {
            out << "search = at-start\n";
        } else {
            out << "devices = ";
            for (size_t k = 0; k < line.devices.size(); ++k) {
                // The int{} matters: a uint8_t goes to a stream as a character, so address 65
                // would print as "A".
                out << (k ? ", " : "") << int{line.devices[k]};
            }
            out << '\n';
        }
    }
    return out.str();
}

CollectorArgs parseCollectorArgs(const std::vector<std::string>& args) {
    CollectorArgs parsed;
    std::string configFile;
    // Set by each option that describes the quick-start line, --echo included, so that mixing one
    // with --config can be refused after parsing.
    bool quick = false;
    LineConfig line;
    line.name = "line1";
    // Applied on top of the file, in the order given.
    struct Override {
        std::string key;
        std::string option;
        std::string value;
    };
    std::vector<Override> overrides;

    CLI::App app;
    // Removes CLI11's own help, which would end the parse with an exception; --help just sets a
    // field, and the caller prints the usage.
    app.set_help_flag();
    app.add_flag("-h,--help", parsed.help)->disable_flag_override();
    app.add_flag("--print-config", parsed.printConfig)->disable_flag_override();
    app.add_flag_callback("--echo",
                          [&] {
                              line.echo = true;
                              quick = true;
                          })
        ->disable_flag_override();
    // Taken as they come, so that the first bad value on the line is the one told.
    auto value = [&app](const std::string& name, std::function<void(const std::string&)> take) {
        app.add_option_function<std::string>(name, std::move(take))->trigger_on_parse();
    };
    auto quickValue = [&](const std::string& name, auto set) {
        // `set` and `at` are copied because the callback runs during parse(), after this lambda
        // has returned; `quick` and `line` are locals of the function and outlive the parse.
        value(name, [&quick, &line, set, at = Place{{}, 0, {}, name}](const std::string& v) {
            set(line, at, v);
            quick = true;
        });
    };
    value("--config", [&](const std::string& v) { configFile = v; });
    quickValue("--line", [](LineConfig& l, const Place& at, const std::string& v) {
        l.port = parsePort(at, v);
    });
    quickValue("--baud", [](LineConfig& l, const Place& at, const std::string& v) {
        l.baud = parseBaud(at, v);
    });
    quickValue("--parity", [](LineConfig& l, const Place& at, const std::string& v) {
        l.parity = parseParity(at, v);
    });
    quickValue("--stop", [](LineConfig& l, const Place& at, const std::string& v) {
        l.stopBits = parseStopBits(at, v);
    });
    // Addresses may follow one --device: --device 1 2 5.
    app.add_option_function<std::vector<std::string>>(
           "--device",
           [&](const std::vector<std::string>& addresses) {
               const Place at{{}, 0, {}, "--device"};
               // Checked against line.devices, not just this list, so an address repeated under a
               // second --device is refused too.
               for (const std::string& address : addresses) {
                   addDevice(at, line.devices, address);
               }
               quick = true;
           })
        ->trigger_on_parse();
    // Each option beside the INI key it stands for. The key picks the setter, the option appears
    // in errors.
    const std::pair<const char*, const char*> overridden[] = {
        {"--broker", "url"},          {"--journal", "journal"},
        {"--interval", "interval"},   {"--name", "name"},
        {"--user", "user"},           {"--password-file", "password_file"},
        {"--ca-file", "ca_file"},     {"--topic-prefix", "topic_prefix"},
        {"--client-id", "client_id"},
    };
    for (const auto& entry : overridden) {
        // Recorded, not applied: --config may come later on the line, and its file would overwrite
        // these values. They are therefore checked only after the file has been read.
        value(entry.first, [&overrides, entry](const std::string& v) {
            overrides.push_back({entry.second, entry.first, v});
        });
    }
    try {
        // CLI11's vector overload takes its arguments from the back, hence the reversed copy.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        // The callbacks run in here, and a ConfigError they throw passes both handlers untouched
        // to the caller.
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        throw ConfigError("unknown argument '" + app.remaining().front() + "' (see --help)");
    } catch (const CLI::ArgumentMismatch&) {
        throw ConfigError(mismatchText(app, args));
    }
    // Before the tests for a line, so --help works alone. A bad value of a quick-start option
    // still fails first.
    if (parsed.help) {
        return parsed;
    }
    if (!configFile.empty() && quick) {
        throw ConfigError("--config and --line/--device together: put the line in the file");
    }
    if (!configFile.empty()) {
        parsed.config = readConfigFile(configFile);
    } else {
        // These two tests do for the quick start what checkLines does for a file. With a single
        // line, no port can be shared.
        if (line.port.empty()) {
            throw ConfigError("no line to poll: --config FILE, or --line PATH --device ADDR");
        }
        if (line.devices.empty()) {
            throw ConfigError("--line " + line.port + ": no --device ADDR given");
        }
        parsed.config.lines.push_back(line);
    }
    // Applied in order, so a later value replaces both the file's and an earlier one.
    for (const Override& o : overrides) {
        const Place at{{}, 0, {}, o.option};
        // Another [collector] key added to the table above must be named here too, or setBrokerKey
        // refuses it as unknown.
        if (o.key == "journal" || o.key == "interval") {
            setCollectorKey(parsed.config, o.key, at, o.value);
        } else {
            setBrokerKey(parsed.config, o.key, at, o.value);
        }
    }
    return parsed;
}

// The rate, parity, stop bits, interval and topic prefix in parentheses repeat the initialisers of
// LineConfig and CollectorConfig; a change there has to be made here by hand.
const char* const kCollectorUsage =
    "Usage: vorn-collector --config FILE [--print-config]\n"
    "       vorn-collector --broker URL --line PATH [--baud N] --device ADDR... [options]\n"
    "\n"
    "Polls every device of its lines, keeps each sample in the device's journal and\n"
    "publishes it to an MQTT broker (QoS 1) from there, so nothing is lost while the\n"
    "broker is away.\n"
    "\n"
    "  --config FILE         the configuration (see vorn-collector.example.ini)\n"
    "  --print-config        print the configuration in force as an INI file and exit\n"
    "  --broker URL          mqtt://HOST:PORT or mqtts://HOST:PORT\n"
    "  --line PATH           the serial port of the one line (quick start), or its\n"
    "                        address: socket://, rfc2217:// or modbus-tcp://HOST:PORT\n"
    "  --baud N              its rate (9600)\n"
    "  --parity P            none, odd, even, mark or space (none)\n"
    "  --stop N              stop bits, 1 or 2 (1)\n"
    "  --echo                the adapter hears its own requests\n"
    "  --device ADDR...      the devices to poll\n"
    "  --journal DIR         the journals' folder (~/.local/share/vorn-collector/journals)\n"
    "  --interval S          seconds between two polls of a device (1)\n"
    "  --name NAME           the collector's topic level (the host name)\n"
    "  --topic-prefix P      the first topic levels (vorn)\n"
    "  --client-id ID        the MQTT client id (vorn-collector-NAME)\n"
    "  --user U              the MQTT user name\n"
    "  --password-file F     the file whose first line is the password\n"
    "  --ca-file F           with mqtts://, the CA that signed the broker\n";
