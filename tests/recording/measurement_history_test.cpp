#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "recording/MeasurementHistory.h"

namespace {

const COleDateTime kStart(2024, 3, 1, 12, 0, 0);

// One tick as the polling cycle does it: record, then advance the counter.
// The pressure is the tick's number, so every entry says which tick it was.
void tick(MeasurementHistory& h, uint32_t number) {
    h.record(kStart.addSeconds(number), static_cast<float>(number), 20.0f);
    h.advanceCounter();
}

void fill(MeasurementHistory& h, uint32_t count) {
    for (uint32_t n = 0; n < count; ++n) {
        tick(h, n);
    }
}

TEST(MeasurementHistory, FirstTickStoresAtIndexZero) {
    MeasurementHistory h;
    h.currentDeviceNumber = 4321;
    h.record(kStart, 101.32f, 23.9f);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h.time(0), kStart);
    EXPECT_EQ(h.pressure(0), 101.32f);
    EXPECT_EQ(h.temperature(0), 23.9f);
    EXPECT_EQ(h.deviceNumber(0), 4321);
    EXPECT_EQ(h.sampleCounter(), 0u);  // record alone does not advance
    h.advanceCounter();
    EXPECT_EQ(h.sampleCounter(), 1u);
}

TEST(MeasurementHistory, GapKeepsTimeAndDeviceNumber) {
    MeasurementHistory h;
    h.currentDeviceNumber = 77;
    tick(h, 0);
    h.record(kStart.addSeconds(1), NO_VALUE, NO_VALUE);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.time(1), kStart.addSeconds(1));
    EXPECT_EQ(h.deviceNumber(1), 77);
    EXPECT_EQ(h.pressure(1), NO_VALUE);
    EXPECT_EQ(h.temperature(1), NO_VALUE);
    EXPECT_TRUE(isNoValue(h.pressure(1)));
    EXPECT_FALSE(isNoValue(h.pressure(0)));
}

TEST(MeasurementHistory, NoValueRule) {
    EXPECT_TRUE(isNoValue(3.2e37f));
    EXPECT_TRUE(isNoValue(NO_VALUE));
    EXPECT_TRUE(isNoValue(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(isNoValue(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(isNoValue(3.1e37f));
    EXPECT_FALSE(isNoValue(-3.4e38f));
    uint32_t bits;
    std::memcpy(&bits, &NO_VALUE, sizeof bits);
    EXPECT_EQ(bits, 0x7F7FC99Eu);
}

TEST(MeasurementHistory, DevicesFollowEachOtherInOneHistory) {
    MeasurementHistory h;
    h.currentDeviceNumber = 5;
    tick(h, 0);
    tick(h, 1);
    h.currentDeviceNumber = 0;  // a device whose serial number could not be read
    tick(h, 2);
    h.currentDeviceNumber = 5;  // selected again: the history goes on
    tick(h, 3);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h.deviceNumber(1), 5);
    EXPECT_EQ(h.deviceNumber(2), 0);
    EXPECT_EQ(h.deviceNumber(3), 5);
    EXPECT_EQ(h.pressure(0), 0.0f);
}

TEST(MeasurementHistory, OutOfRangeIndexThrows) {
    MeasurementHistory h;
    EXPECT_THROW(h.pressure(0), std::out_of_range);
    fill(h, 3);
    EXPECT_NO_THROW(h.pressure(2));
    EXPECT_THROW(h.pressure(3), std::out_of_range);
    EXPECT_THROW(h.temperature(3), std::out_of_range);
    EXPECT_THROW(h.time(3), std::out_of_range);
    EXPECT_THROW(h.deviceNumber(3), std::out_of_range);
    EXPECT_THROW(h.pressure(static_cast<size_t>(-1)), std::out_of_range);
}

TEST(MeasurementHistory, RingWrapsAtCapacity) {
    MeasurementHistory h;
    fill(h, HISTORY_CAPACITY);
    ASSERT_EQ(h.size(), HISTORY_CAPACITY);
    EXPECT_EQ(h.pressure(HISTORY_CAPACITY - 1), static_cast<float>(HISTORY_CAPACITY - 1));
    EXPECT_EQ(h.oldestIndex(), 0u);

    h.record(kStart, -1.0f, -1.0f);  // tick number HISTORY_CAPACITY
    EXPECT_EQ(h.size(), HISTORY_CAPACITY);
    EXPECT_EQ(h.pressure(0), -1.0f);
    EXPECT_EQ(h.pressure(1), 1.0f);
    // The tick's paint comes before the counter moves: the oldest entry must
    // already be the one after the new sample.
    EXPECT_EQ(h.oldestIndex(), 1u);
    h.advanceCounter();
    EXPECT_EQ(h.oldestIndex(), 1u);
    EXPECT_EQ(h.sampleCounter(), HISTORY_CAPACITY + 1);
}

TEST(MeasurementHistory, CounterReturnsToCapacityAtTwiceCapacity) {
    MeasurementHistory h;
    fill(h, HISTORY_CAPACITY);
    h.setSampleCounter(2 * HISTORY_CAPACITY - 1);
    h.record(kStart, -7.0f, 0.0f);
    EXPECT_EQ(h.pressure(HISTORY_CAPACITY - 1), -7.0f);
    h.advanceCounter();
    EXPECT_EQ(h.sampleCounter(), HISTORY_CAPACITY);
    h.record(kStart, -8.0f, 0.0f);
    EXPECT_EQ(h.pressure(0), -8.0f);
    EXPECT_EQ(h.size(), HISTORY_CAPACITY);
}

TEST(MeasurementHistory, TimeOrderWalkAfterTheWrap) {
    MeasurementHistory h;
    const uint32_t extra = 1234;
    fill(h, HISTORY_CAPACITY + extra);
    EXPECT_EQ(h.oldestIndex(), extra);
    // Oldest first, newest last, each one second after the one before.
    for (size_t k : {size_t{0}, size_t{1}, size_t{HISTORY_CAPACITY - extra - 1},
                     size_t{HISTORY_CAPACITY - extra}, size_t{HISTORY_CAPACITY - 1}}) {
        const size_t i = h.indexInTimeOrder(k);
        EXPECT_EQ(h.pressure(i), static_cast<float>(extra + k)) << "k = " << k;
        EXPECT_EQ(h.time(i), kStart.addSeconds(extra + k)) << "k = " << k;
    }
    size_t rising = 0;
    for (size_t k = 1; k < h.size(); ++k) {
        rising += h.time(h.indexInTimeOrder(k)) > h.time(h.indexInTimeOrder(k - 1));
    }
    EXPECT_EQ(rising, h.size() - 1);
}

TEST(MeasurementHistory, CounterSetAheadOfAShortHistoryStaysInBounds) {
    MeasurementHistory h;
    fill(h, 10);
    h.setSampleCounter(0xFFFFFFFFu);
    h.record(kStart, 42.0f, 0.0f);  // the ring is not full yet: appended
    ASSERT_EQ(h.size(), 11u);
    EXPECT_EQ(h.pressure(10), 42.0f);
    EXPECT_EQ(h.indexInTimeOrder(10), 10u);
}

TEST(MeasurementHistory, MemoryAtCapacityStaysUnderFortyMegabytes) {
    MeasurementHistory h;
    const size_t empty = h.memoryBytes();
    fill(h, HISTORY_CAPACITY);
    EXPECT_GT(h.memoryBytes(), empty + size_t{HISTORY_CAPACITY} * 14);
    EXPECT_LE(h.memoryBytes(), size_t{40} * 1000 * 1000);
}

// A snapshot keeps what was recorded when it was taken, while the history
// goes on recording into the same chunks, read on another thread meanwhile
// (./test runs the export's window test under ThreadSanitizer as well).
TEST(HistoryView, KeepsItsSamplesWhileTheHistoryRecordsOverThem) {
    MeasurementHistory history;
    for (uint32_t k = 0; k < HISTORY_CAPACITY; ++k) {
        history.recordUtc(1'000'000 + k, static_cast<float>(k % 1000), 1.0f);
        history.advanceCounter();
    }
    const HistoryView view = history.snapshot();
    double sum = 0;
    std::thread reader([&view, &sum] {
        for (size_t i = 0; i < view.size(); ++i) {
            sum += view.pressure(i);
        }
    });
    // The ring is full: these ticks overwrite the oldest samples in place.
    constexpr uint32_t kOver = 200'000;
    for (uint32_t k = 0; k < kOver; ++k) {
        history.recordUtc(5'000'000 + k, -1.0f, -1.0f);
        history.advanceCounter();
    }
    reader.join();
    double expected = 0;
    for (uint32_t k = 0; k < HISTORY_CAPACITY; ++k) {
        expected += k % 1000;
    }
    EXPECT_EQ(sum, expected);
    ASSERT_EQ(view.size(), HISTORY_CAPACITY);
    EXPECT_EQ(view.oldestIndex(), 0u);
    EXPECT_EQ(view.utcSeconds(0), 1'000'000);
    EXPECT_EQ(view.pressure(kOver - 1), static_cast<float>((kOver - 1) % 1000));
    EXPECT_EQ(history.pressure(kOver - 1), -1.0f);
    EXPECT_EQ(history.utcSeconds(0), 5'000'000);
}

// A device's recording read back from its journal takes the place of the
// seconds recorded while it was being read: the loaded samples first, then
// those, and a view taken before goes on reading what it was taken of.
TEST(MeasurementHistory, LoadedSamplesGoBeforeThoseRecordedMeanwhile) {
    MeasurementHistory shown;
    shown.currentDeviceNumber = 7;
    for (int k = 0; k < 3; ++k) {
        shown.recordUtc(2000 + k, 50.0f + k, 1.0f);
        shown.advanceCounter();
    }
    const HistoryView before = shown.snapshot();

    MeasurementHistory loaded;
    for (int k = 0; k < 5; ++k) {
        loaded.recordUtc(1000 + k, 10.0f + k, 1.0f, 7);
        loaded.advanceCounter();
    }
    loaded.appendFrom(shown);
    shown.swapSamples(loaded);

    ASSERT_EQ(shown.size(), 8u);
    EXPECT_EQ(shown.sampleCounter(), 8u);
    const std::vector<int64_t> times = {1000, 1001, 1002, 1003, 1004, 2000, 2001, 2002};
    for (size_t k = 0; k < times.size(); ++k) {
        EXPECT_EQ(shown.utcSeconds(shown.indexInTimeOrder(k)), times[k]) << k;
        EXPECT_EQ(shown.deviceNumber(shown.indexInTimeOrder(k)), 7) << k;
    }
    EXPECT_EQ(shown.currentDeviceNumber, 7);
    // Recording goes on after the newest.
    shown.recordUtc(2003, 53.0f, 1.0f);
    shown.advanceCounter();
    EXPECT_EQ(shown.utcSeconds(shown.newestIndex()), 2003);
    EXPECT_EQ(shown.size(), 9u);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before.utcSeconds(0), 2000);
    EXPECT_EQ(before.pressure(2), 52.0f);
}

// Appending across the ring's end keeps the newest HISTORY_CAPACITY samples.
TEST(MeasurementHistory, AppendingPastTheRingKeepsTheNewest) {
    MeasurementHistory full;
    for (uint32_t k = 0; k < HISTORY_CAPACITY; ++k) {
        full.recordUtc(k, 1.0f, 1.0f);
        full.advanceCounter();
    }
    MeasurementHistory later;
    for (uint32_t k = 0; k < 10; ++k) {
        later.recordUtc(HISTORY_CAPACITY + k, 2.0f, 2.0f);
        later.advanceCounter();
    }
    full.appendFrom(later);
    ASSERT_EQ(full.size(), HISTORY_CAPACITY);
    EXPECT_EQ(full.utcSeconds(full.indexInTimeOrder(0)), 10);
    EXPECT_EQ(full.utcSeconds(full.newestIndex()), HISTORY_CAPACITY + 9);
}

}  // namespace
