// A process appending to a device's audit trail killed with SIGKILL at
// random points, again and again: the trail keeps a prefix of what it was
// given, in order and intact, and the next append goes on after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "EventSeries.h"
#include "recording/DeviceEvents.h"
#include "support/RunProgram.h"

namespace {

constexpr uint64_t kEvents = 100000;  // more than any run gets to
constexpr int kKills = 60;

int64_t sizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

void expectSeriesPrefix(const EventTrail& trail) {
    for (size_t k = 0; k < trail.events.size(); ++k) {
        DeviceEvent expected = seriesEvent(k + 1);
        expected.sequence = k + 1;
        ASSERT_EQ(trail.events[k], expected) << "event " << k + 1;
    }
}

TEST(DeviceEventsCrash, AKilledAppenderLeavesAnIntactPrefix) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string key = "sn4321";
    const std::string path = eventTrailPath(folder, key);
    const auto seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto recordBytes = static_cast<int64_t>(encodeEventRecord(seriesEvent(1)).size());

    uint64_t kept = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const int64_t from = sizeOf(path);
        // Somewhere within the next few records, not on their borders alone.
        const int64_t at =
            from + std::uniform_int_distribution<int64_t>(1, recordBytes * 8)(random);
        BackgroundProgram appender(EVENT_APPENDER_PATH, {folder, key, std::to_string(kEvents)});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (sizeOf(path) < at && std::chrono::steady_clock::now() < deadline) {
            // An appender that gave up has said why.
            ASSERT_EQ(appender.waitForEnd(std::chrono::milliseconds(0)), -1) << appender.err();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << appender.err();
        EXPECT_EQ(appender.stop(SIGKILL), 128 + SIGKILL) << appender.err();

        const Failable<EventTrail> trail = readDeviceEvents(folder, key);
        ASSERT_TRUE(trail) << trail.failure().what;
        ASSERT_GE(trail->events.size(), kept) << "events lost that were there";
        expectSeriesPrefix(*trail);
        if (HasFatalFailure()) {
            return;
        }
        kept = trail->events.size();
    }
    ASSERT_GT(kept, 0u);

    // The next append goes on after the last intact event, a torn tail cut.
    DeviceEvent next = seriesEvent(kept + 1);
    const Failable<uint64_t> given = appendDeviceEvent(folder, key, next);
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, kept + 1);
    const Failable<EventTrail> after = readDeviceEvents(folder, key);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->tornTail);
    ASSERT_EQ(after->events.size(), kept + 1);
    expectSeriesPrefix(*after);
    EXPECT_EQ(static_cast<int64_t>(after->intactBytes), sizeOf(path));
}

}  // namespace
