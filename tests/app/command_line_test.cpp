/*
 * Checks how an argument list becomes ports, the trend flag and an error text, where an empty
 * error means the line was accepted.
 */
#include <gtest/gtest.h>

#include "app/CTolmexApp.h"

namespace {

TEST(CommandLineTest, CollectsEveryPortInOrder) {
    const CommandLine line =
        ParseCommandLine({"vorn", "--port", "/tmp/a/line", "--port=/dev/ttyUSB0", "--trend"});
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_EQ(line.ports, QStringList({"/tmp/a/line", "/dev/ttyUSB0"}));
    EXPECT_TRUE(line.showTrend);
}

TEST(CommandLineTest, PlainStartHasNoPortsAndHidesTheTrend) {
    const CommandLine line = ParseCommandLine({"vorn"});
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_TRUE(line.ports.isEmpty());
    EXPECT_FALSE(line.showTrend);
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
    // An unknown option, a --port without its value and a bare argument must each leave an error
    // text.
    EXPECT_FALSE(ParseCommandLine({"vorn", "--baud", "9600"}).error.isEmpty());
    EXPECT_FALSE(ParseCommandLine({"vorn", "--port"}).error.isEmpty());
    EXPECT_FALSE(ParseCommandLine({"vorn", "file.rc"}).error.isEmpty());
}

}  // namespace
