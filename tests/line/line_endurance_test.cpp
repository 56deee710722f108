// A minute of polling a line where some devices never answer, paced at the
// line's rate: the silent ones must not cost the others their samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "line/LineOwner.h"
#include "support/PollRecorder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Polls = PollRecorder::Polls;

TEST(LineOwnerEndurance, EveryAnsweringDeviceEverySecondBesideThreeSilentOnes) {
    constexpr uint32_t kRate = 9600;
    const std::vector<int> silent{3, 6, 9};
    std::vector<std::string> line;
    std::vector<PolledDevice> devices;
    for (int a = 1; a <= 10; ++a) {
        const bool quiet = std::find(silent.begin(), silent.end(), a) != silent.end();
        line.push_back("addr=" + std::to_string(a) +
                       (quiet ? ",behaviour=silent" : ",behaviour=fixed,pressure=1"));
        devices.push_back({static_cast<uint8_t>(a), 0});
    }
    SimProcess sim(line, {.baud = kRate, .pace = true});
    PollRecorder recorder;
    LineOwner owner(recorder);
    owner.setPort(OpenSerialPort(sim.port(), LineSettings{.baudRate = kRate}));
    const auto start = PollRecorder::Clock::now();
    owner.setDevices(devices);

    // A minute from each device's first sample, and a little more.
    ASSERT_TRUE(recorder.waitFor(
        [&](const Polls& polls) { return !polls.empty() && polls.back().at > start + 64s; }, 120s));
    owner.stop();
    const Polls polls = recorder.polls();
    for (const PolledDevice device : devices) {
        const Polls all = PollsOf(polls, device);
        if (std::find(silent.begin(), silent.end(), device.address) != silent.end()) {
            // Three misses, then every 2, 4, 8, 16 and 32 s.
            EXPECT_LE(all.size(), 10u) << int{device.address};
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.back().report.state, LineOutcome::BackedOff);
            continue;
        }
        const Polls answered = PollsOf(polls, device, true);
        ASSERT_EQ(answered.size(), all.size()) << int{device.address};
        const auto first = answered.front().at;
        EXPECT_LT(first - start, 3s) << int{device.address};
        size_t inAMinute = 0;
        for (const PollRecorder::Poll& poll : answered) {
            inAMinute += poll.at < first + 60s ? 1 : 0;
        }
        EXPECT_GE(inAMinute, 59u) << int{device.address};
    }
}

}  // namespace
