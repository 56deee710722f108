/*
 * Turns the text of a --device option, key=value items parted by commas, into a DeviceSetup.
 * parseDeviceSetup() goes through the items once from left to right, and the small parsers above
 * it convert and check the values. Rules that tie several keys together are checked after the
 * loop, so the keys may come in any order. Every error found here goes through fail(), which
 * throws a UsageError quoting the whole text, so the caller gets a finished setup or none.
 */
#include "sim/DeviceSetup.h"

#include <charconv>
#include <set>
#include <string>

#include "sim/UsageError.h"

namespace {

// Being noreturn, it lets parseBehaviour() end in a call to it without returning a value.
[[noreturn]] void fail(std::string_view setup, const std::string& what) {
    throw UsageError(what + " in --device '" + std::string(setup) + "'");
}

// The range is checked on the long long, before the cast, so min and max must themselves fit Int.
// With 1..247 for a uint8_t, 300 is refused instead of wrapping to 44.
template <typename Int>
Int parseInt(std::string_view setup, std::string_view key, std::string_view value, long long min,
             long long max) {
    long long parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The whole value must be used up: "12x" stops at the x and is refused. from_chars also takes
    // no leading space or plus sign, and reports a number too large for long long as an error.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        parsed < min || parsed > max) {
        fail(setup, std::string(key) + "=" + std::string(value) + " is not a whole number in " +
                        std::to_string(min) + ".." + std::to_string(max));
    }
    return static_cast<Int>(parsed);
}

// from_chars ignores the locale, so the decimal sign is a point. No range is checked, and "inf"
// and "nan" are accepted as well.
float parseFloat(std::string_view setup, std::string_view key, std::string_view value) {
    float parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size()) {
        fail(setup, std::string(key) + "=" + std::string(value) + " is not a number");
    }
    return parsed;
}

Behaviour parseBehaviour(std::string_view setup, std::string_view value) {
    // Compares with the names behaviourName() gives, so each spelling stands in one place for
    // parsing and printing. A new behaviour must be added to this list, to that switch and to the
    // message below.
    for (Behaviour b : {Behaviour::Normal, Behaviour::Fixed, Behaviour::Silent, Behaviour::BadCrc,
                        Behaviour::EchoBad, Behaviour::Delay, Behaviour::Exception}) {
        if (value == behaviourName(b)) {
            return b;
        }
    }
    fail(setup, "unknown behaviour '" + std::string(value) +
                    "' (normal, fixed, silent, badcrc, echo-bad, delay, exception)");
}

}  // namespace

const char* behaviourName(Behaviour behaviour) {
    switch (behaviour) {
        case Behaviour::Normal:
            return "normal";
        case Behaviour::Fixed:
            return "fixed";
        case Behaviour::Silent:
            return "silent";
        case Behaviour::BadCrc:
            return "badcrc";
        case Behaviour::EchoBad:
            return "echo-bad";
        case Behaviour::Delay:
            return "delay";
        case Behaviour::Exception:
            return "exception";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

DeviceSetup parseDeviceSetup(std::string_view text) {
    DeviceSetup setup;
    // Keeps the keys met so far, to refuse repeats and to tell a given value from a default after
    // the loop.
    std::set<std::string, std::less<>> seen;
    bool idGiven = false;
    size_t pos = 0;
    // The equal case matters: after "addr=1," pos is 7, the text's size, and one more round finds
    // the empty item and refuses it. Without the comma pos ends at 7 with a size of 6, and the
    // loop stops. An empty text is refused the same way.
    while (pos <= text.size()) {
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string_view item = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty()) {
            fail(text, "empty item");
        }
        // Only the first equals sign divides, so "id=a=b" gives the id "a=b". A comma cannot be
        // part of a value.
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            fail(text, "'" + std::string(item) + "' is not key=value");
        }
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = item.substr(eq + 1);
        if (!seen.emplace(key).second) {
            fail(text, "key '" + std::string(key) + "' given twice");
        }
        if (key == "addr") {
            setup.address = parseInt<uint8_t>(text, key, value, 1, 247);
        } else if (key == "model") {
            setup.model = parseInt<uint16_t>(text, key, value, 0, 0xFFFF);
        } else if (key == "serial") {
            setup.serial = parseInt<uint16_t>(text, key, value, 0, 0xFFFF);
        } else if (key == "lower") {
            setup.lower = parseInt<uint16_t>(text, key, value, 0, 0xFFFF);
        } else if (key == "upper") {
            setup.upper = parseInt<uint16_t>(text, key, value, 0, 0xFFFF);
        } else if (key == "id") {
            // The byte count of the reply is one byte.
            if (value.size() > 250) {
                fail(text, "id is longer than 250 bytes");
            }
            setup.id = value;
            idGiven = true;
        } else if (key == "behaviour" || key == "behavior") {
            setup.behaviour = parseBehaviour(text, value);
        } else if (key == "temperature") {
            setup.temperature = parseFloat(text, key, value);
        } else if (key == "pressure") {
            setup.pressure = parseFloat(text, key, value);
        } else if (key == "delay") {
            setup.delayMs = parseInt<unsigned>(text, key, value, 0, 60000);
        } else if (key == "readdress") {
            if (value == "immediate") {
                setup.readdress = Readdress::Immediate;
            } else if (value == "restart") {
                setup.readdress = Readdress::Restart;
            } else {
                fail(text, "unknown readdress '" + std::string(value) + "' (immediate, restart)");
            }
        } else if (key == "truncate") {
            setup.truncate = parseInt<size_t>(text, key, value, 0, 255);
        } else if (key == "baud") {
            setup.baud = parseInt<uint32_t>(text, key, value, 50, 4'000'000);
        } else if (key == "fault") {
            const std::optional<Fault> fault = parseFaultName(value);
            if (!fault) {
                fail(text, "unknown fault '" + std::string(value) +
                               "' (noise, other-address, other-function, split, half, silent)");
            }
            setup.fault = *fault;
        } else {
            fail(text, "unknown key '" + std::string(key) + "'");
        }
    }
    if (!seen.contains("addr")) {
        fail(text, "addr is missing");
    }
    // Asks which keys were given rather than their values, since a given number may equal the
    // default.
    if ((seen.contains("temperature") || seen.contains("pressure")) &&
        setup.behaviour != Behaviour::Fixed) {
        fail(text, "temperature and pressure need behaviour=fixed");
    }
    // Only the presence of the key counts, so delay=0 will do. A delay given with another
    // behaviour is accepted and stored.
    if (setup.behaviour == Behaviour::Delay && !seen.contains("delay")) {
        fail(text, "behaviour=delay needs delay=MS");
    }
    // Waits until the loop is over because model may follow any other key: "addr=5,model=7" gives
    // "Vorn-7". An explicit "id=" counts as given and stays empty.
    if (!idGiven) {
        setup.id = "Vorn-" + std::to_string(setup.model);
    }
    return setup;
}
