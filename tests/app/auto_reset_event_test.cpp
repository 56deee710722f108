/*
 * Checks that an event starts set by default, that a successful wait uses the signal up, and that
 * set() on one thread releases a wait on another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/AutoResetEvent.h"

using namespace std::chrono_literals;

TEST(AutoResetEventTest, StartsSetAndLetsOneWaiterThrough) {
    AutoResetEvent event;
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(event.wait(0ms));
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(20ms));
}

TEST(AutoResetEventTest, ResetClearsIt) {
    AutoResetEvent event;
    event.reset();
    EXPECT_FALSE(event.wait(0ms));
}

TEST(AutoResetEventTest, SetFromAnotherThreadWakesTheWaiter) {
    AutoResetEvent event(false);
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(event.wait(5s));
    // The setter fires after about 20 ms, so staying under 4 s tells a wake-up from a wait that
    // ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    setter.join();
    EXPECT_FALSE(event.isSet());
}
