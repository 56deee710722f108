/*
 * Turns the text of a line's address into a kind, host and port, or a plain path, and back.
 * ParseLineAddress() takes text without "://" as a path, unchecked; otherwise the scheme picks the
 * kind, then the host is checked, then the port, and the first fault found is thrown with the
 * whole text. text() reads the same scheme table the other way.
 */
#include "link/LineAddress.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace {

constexpr const char* kSeparator = "://";

struct Scheme {
    const char* name;
    LineKind kind;
};

// Parsing lowers the given scheme before comparing, so a name added here must be in lower case.
constexpr Scheme kSchemes[] = {
    {"socket", LineKind::Socket},
    {"rfc2217", LineKind::Rfc2217},
    {"modbus-tcp", LineKind::ModbusTcp},
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A DNS name or an IPv4 address: letters, digits, '-', '.', '_'.
bool plainHost(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_';
    });
}

// What goes between brackets: hex digits, ':' and '.', a zone after '%'.
bool ipv6Host(const std::string& host) {
    // Without a '%', zone is npos: substr() takes the whole host and zone + 1 wraps to 0, which no
    // host holding a ':' has as its size. For "fe80::1%", zone + 1 is 8, the size, so the empty
    // zone is refused.
    const size_t zone = host.find('%');
    const std::string address = host.substr(0, zone);
    if (address.find(':') == std::string::npos || zone + 1 == host.size()) {
        return false;
    }
    return std::all_of(address.begin(), address.end(),
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

}  // namespace

std::string LineAddress::text() const {
    for (const Scheme& scheme : kSchemes) {
        if (scheme.kind == kind) {
            // The brackets keep the colons of an IPv6 host apart from the one before the port, so
            // the result parses again.
            const bool bracketed = host.find(':') != std::string::npos;
            return std::string(scheme.name) + kSeparator + (bracketed ? "[" + host + "]" : host) +
                   ":" + std::to_string(port);
        }
    }
    return path;
}

LineAddressError::LineAddressError(AddressFault fault, std::string given)
    : SerialPortError(PortStep::Open, OpenFailure::NoSuchPort),
      fault_(fault),
      given_(std::move(given)) {}

bool IsNetworkAddress(const std::string& text) {
    return text.find(kSeparator) != std::string::npos;
}

LineAddress ParseLineAddress(const std::string& text) {
    LineAddress address;
    const size_t separator = text.find(kSeparator);
    if (separator == std::string::npos) {
        address.path = text;
        return address;
    }
    const std::string scheme = lowered(text.substr(0, separator));
    const auto known = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                    [&](const Scheme& s) { return scheme == s.name; });
    if (known == std::end(kSchemes)) {
        throw LineAddressError(AddressFault::UnknownScheme, text);
    }
    address.kind = known->kind;

    // The 3 is the length of kSeparator; the two must change together.
    const std::string rest = text.substr(separator + 3);
    std::string host;
    std::string port;
    bool hasPort = false;
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            throw LineAddressError(AddressFault::NoHost, text);
        }
        host = rest.substr(1, close - 1);
        if (!ipv6Host(host)) {
            throw LineAddressError(AddressFault::NoHost, text);
        }
        const std::string after = rest.substr(close + 1);
        hasPort = after.starts_with(":");
        if (!after.empty() && !hasPort) {
            throw LineAddressError(AddressFault::BadPort, text);
        }
        port = hasPort ? after.substr(1) : std::string();
    } else {
        // Splitting at the last colon leaves the others in the host, where plainHost() refuses
        // them: an IPv6 address without brackets gives NoHost, not BadPort.
        const size_t colon = rest.rfind(':');
        hasPort = colon != std::string::npos;
        host = rest.substr(0, colon);
        port = hasPort ? rest.substr(colon + 1) : std::string();
        if (!plainHost(host)) {
            throw LineAddressError(AddressFault::NoHost, text);
        }
    }

    unsigned number = 0;
    // from_chars() skips no spaces and takes no sign, and stops at the first other character:
    // "502x" gives 502 with end before the 'x', hence the check of end. "70000" parses but is out
    // of range, which must be caught before the cast to 16 bits.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (!hasPort || port.empty() || error != std::errc{} || end != port.data() + port.size() ||
        number < 1 || number > 65535) {
        throw LineAddressError(AddressFault::BadPort, text);
    }
    address.host = host;
    address.port = static_cast<uint16_t>(number);
    return address;
}
