// The quick search against vorn-sim: the same devices as a search with the
// full time-outs, in a fraction of its waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "link/FrameTrace.h"
#include "link/QuickSearch.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// 1, 3, 6 and 8 silent; 2 normal; 4 slow but within the allowance; 5
// always damaged; 7 slower than the allowance.
const std::vector<std::string> kMixedLine = {
    "addr=2,id=Plain",
    "addr=4,id=Slow30,behaviour=delay,delay=30",
    "addr=5,behaviour=badcrc",
    "addr=7,id=Late150,behaviour=delay,delay=150",
};

// What "Поиск" finds: each address probed with the full time-outs, a
// damaged reply probed again, three probes at most.
std::map<int, std::string> fullSearch(SerialPort& port, int last) {
    std::map<int, std::string> found;
    for (int a = 1; a <= last; ++a) {
        ProbeResult result;
        int probes = 0;
        do {
            result = ProbeDevice(port, static_cast<uint8_t>(a));
        } while (result.outcome == ProbeResult::Outcome::Damaged && ++probes < 3);
        if (result.outcome == ProbeResult::Outcome::Identified) {
            found[a] = result.text;
        }
    }
    return found;
}

TEST(QuickSearch, FindsWhatTheFullSearchFinds) {
    SimProcess sim(kMixedLine);
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    const std::map<int, std::string> expected = fullSearch(*port, 8);
    EXPECT_EQ(expected, (std::map<int, std::string>{
                            {2, "2 (Plain)"}, {4, "4 (Slow30)"}, {7, "7 (Late150)"}}));

    std::map<int, std::string> found;
    std::vector<int> secondPass;
    // Addresses past the last device, as on a whole line, where the late
    // reply is heard.
    QuickSearchOptions options;
    options.last = 12;
    const QuickSearchEnd end = QuickSearch(*port, options, {}, [&](const QuickSearchStep& step) {
        if (step.second) {
            secondPass.push_back(step.address);
        }
        if (step.probe.outcome == ProbeResult::Outcome::Identified) {
            found[step.address] = step.probe.text;
        }
        return true;
    });
    EXPECT_EQ(end, QuickSearchEnd::Completed);
    EXPECT_EQ(found, expected);
    // The damaged device again with full time-outs; the late one because its
    // reply was heard at a later address.
    EXPECT_EQ(secondPass, (std::vector<int>{5, 7}));
}

TEST(QuickSearch, ASilentAddressCostsTheAllowanceNotTheTimeOut) {
    SimProcess sim({"addr=1,behaviour=silent"});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    const auto begin = Clock::now();
    const ProbeResult quick = ProbeDeviceQuickly(*port, 1, std::chrono::milliseconds(50));
    const auto quickTime = Clock::now() - begin;
    EXPECT_EQ(quick.outcome, ProbeResult::Outcome::NoAnswer);
    // The full probe waits 990 ms; the quick one the probe's 4 ms and 50 ms.
    EXPECT_LT(quickTime, std::chrono::milliseconds(400));
    EXPECT_GE(quickTime, std::chrono::milliseconds(50));
}

TEST(QuickSearch, AReplyThatHasBegunIsReadToItsEnd) {
    // Paced at 1200 bit/s the identification reply takes about 120 ms, far
    // beyond the allowance, yet it comes whole.
    SimProcess sim({"addr=3,id=LongIdentificationText"}, SimProcess::Options{1200, true});
    const SerialPortPtr port = OpenSerialPort(1200, sim.port(), 8, 0, 0);
    const ProbeResult quick = ProbeDeviceQuickly(*port, 3, std::chrono::milliseconds(50));
    EXPECT_EQ(quick.outcome, ProbeResult::Outcome::Identified);
    EXPECT_EQ(quick.text, "3 (LongIdentificationText)");
}

TEST(AcrossRates, SearchesEachRateAndSetsThePortBack) {
    SimProcess sim({"addr=3,id=Fast,baud=19200", "addr=9,id=Slow,baud=2400"});
    const SerialPortPtr port = OpenSerialPort(9600, sim.port(), 8, 0, 0);
    std::vector<std::string> found;
    const std::vector<uint32_t> rates{19200, 9600, 2400};
    QuickSearchOptions options;
    options.last = 10;
    EXPECT_TRUE(AcrossRates(*port, rates, [&](uint32_t rate) {
        EXPECT_EQ(port->lineSettings().baudRate, rate);
        QuickSearch(*port, options, {}, [&](const QuickSearchStep& step) {
            if (step.probe.outcome == ProbeResult::Outcome::Identified) {
                found.push_back(step.probe.text + " " + std::to_string(rate));
            }
            return true;
        });
        return true;
    }));
    EXPECT_EQ(found, (std::vector<std::string>{"3 (Fast) 19200", "9 (Slow) 2400"}));
    EXPECT_EQ(port->lineSettings().baudRate, 9600u);
}

// The rates come from the one table of rates, fastest first.
TEST(AcrossRates, TriesTheTableFastestFirstAndTheSlowRatesOnlyOnRequest) {
    const std::vector<uint32_t> usual{38400, 19200, 14400, 9600, 4800, 2400, 1200};
    EXPECT_EQ(SearchRatesFastestFirst(false), usual);
    std::vector<uint32_t> all = usual;
    all.insert(all.end(), {600, 300, 110});
    EXPECT_EQ(SearchRatesFastestFirst(true), all);
}

}  // namespace
