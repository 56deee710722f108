// Line addresses: local names as they are, the three network kinds, and
// every way of getting one wrong.
#include "link/LineAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

// One address and the parts expected from it. A local name fills only path, leaving host empty and
// port 0; a network address fills host and port and leaves path empty.
struct Good {
    const char* text;
    LineKind kind;
    const char* path;
    const char* host;
    uint16_t port;
    const char* written;  // text() of the parsed address
};

// GoogleTest finds this overload by the argument's type and shows the address text in its messages
// instead of the bytes of the struct.
void PrintTo(const Good& c, std::ostream* os) {
    *os << c.text;
}

class GoodAddress : public testing::TestWithParam<Good> {};

TEST_P(GoodAddress, IsParsedAndWrittenBack) {
    const Good& c = GetParam();
    const LineAddress a = ParseLineAddress(c.text);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.path, c.path);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.network(), c.kind != LineKind::Local);
    // This call judges the raw text alone, so it has to agree with the kind that parsing gives.
    EXPECT_EQ(IsNetworkAddress(c.text), c.kind != LineKind::Local);
    EXPECT_EQ(a.text(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoodAddress,
    testing::Values(Good{"/dev/ttyUSB0", LineKind::Local, "/dev/ttyUSB0", "", 0, "/dev/ttyUSB0"},
                    Good{"ttyS1", LineKind::Local, "ttyS1", "", 0, "ttyS1"},
                    Good{"COM3", LineKind::Local, "COM3", "", 0, "COM3"},
                    Good{"/dev/serial/by-id/usb-FTDI:x", LineKind::Local,
                         "/dev/serial/by-id/usb-FTDI:x", "", 0, "/dev/serial/by-id/usb-FTDI:x"},
                    Good{"socket://10.0.0.7:4001", LineKind::Socket, "", "10.0.0.7", 4001,
                         "socket://10.0.0.7:4001"},
                    Good{"rfc2217://moxa-3.plant.local:950", LineKind::Rfc2217, "",
                         "moxa-3.plant.local", 950, "rfc2217://moxa-3.plant.local:950"},
                    Good{"modbus-tcp://gw_1:502", LineKind::ModbusTcp, "", "gw_1", 502,
                         "modbus-tcp://gw_1:502"},
                    Good{"SOCKET://localhost:65535", LineKind::Socket, "", "localhost", 65535,
                         "socket://localhost:65535"},
                    Good{"rfc2217://[fe80::1%eth0]:1", LineKind::Rfc2217, "", "fe80::1%eth0", 1,
                         "rfc2217://[fe80::1%eth0]:1"},
                    Good{"socket://[::1]:2000", LineKind::Socket, "", "::1", 2000,
                         "socket://[::1]:2000"}));

// A text that must be refused and the fault it must be refused with.
struct Bad {
    const char* text;
    AddressFault fault;
};

void PrintTo(const Bad& c, std::ostream* os) {
    *os << c.text;
}

class BadAddress : public testing::TestWithParam<Bad> {};

TEST_P(BadAddress, IsATypedOpenFailureThatKeepsTheText) {
    const Bad& c = GetParam();
    // Keeps a copy of the error beyond the catch block, so that the checks can follow it. If
    // nothing is thrown it stays empty, and the ASSERT below ends the test before it is read.
    std::optional<LineAddressError> error;
    try {
        ParseLineAddress(c.text);
    } catch (const LineAddressError& e) {
        error = e;
    }
    ASSERT_TRUE(error) << "taken as good";
    EXPECT_EQ(error->fault(), c.fault);
    EXPECT_EQ(error->given(), c.text);
    // Callers that only know open failures see one.
    EXPECT_EQ(error->step(), PortStep::Open);
    // The reason is the same for each fault in the table, even for a bad port number; only fault()
    // tells them apart.
    EXPECT_EQ(error->reason(), OpenFailure::NoSuchPort);
    EXPECT_TRUE(IsNetworkAddress(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, BadAddress,
                         testing::Values(Bad{"telnet://host:23", AddressFault::UnknownScheme},
                                         Bad{"://host:23", AddressFault::UnknownScheme},
                                         Bad{"socket:///dev/ttyUSB0", AddressFault::NoHost},
                                         Bad{"socket://:4001", AddressFault::NoHost},
                                         Bad{"socket://", AddressFault::NoHost},
                                         Bad{"rfc2217://two words:950", AddressFault::NoHost},
                                         Bad{"socket://::1:2000", AddressFault::NoHost},
                                         Bad{"socket://[::1:2000", AddressFault::NoHost},
                                         Bad{"socket://[gateway]:2000", AddressFault::NoHost},
                                         Bad{"socket://host", AddressFault::BadPort},
                                         Bad{"socket://host:", AddressFault::BadPort},
                                         Bad{"socket://host:0", AddressFault::BadPort},
                                         Bad{"socket://host:65536", AddressFault::BadPort},
                                         Bad{"socket://host:99999999999", AddressFault::BadPort},
                                         Bad{"modbus-tcp://host:502x", AddressFault::BadPort},
                                         Bad{"modbus-tcp://host:+502", AddressFault::BadPort},
                                         Bad{"socket://[::1]2000", AddressFault::BadPort},
                                         Bad{"socket://host:4001/", AddressFault::BadPort}));

}  // namespace
