// The export's threads: joined when finished, the main thread's queue, and
// the end of everything.

#include "session/WorkerThreads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(WorkerThreadsTest, FinishedThreadsAreJoinedAtTheNextStart) {
    WorkerThreads workers;
    workers.start([] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return workers.running() == 0; }, 2000));
    // Finished but not yet joined: the thread stays tracked until another start clears it away.
    EXPECT_EQ(workers.tracked(), 1u);
    std::atomic<bool> go{false};
    // The flag keeps this worker running while tracked() is read, so the 1 is the new thread and
    // the old one is gone.
    workers.start([&] {
        while (!go) {
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(workers.tracked(), 1u);
    go = true;
}

TEST(WorkerThreadsTest, PostsRunOnTheMainThreadInTheirOrder) {
    WorkerThreads workers;
    std::vector<int> order;
    workers.start([&] {
        for (int i = 0; i < 100; ++i) {
            workers.postToMain([&order, i] { order.push_back(i); });
        }
    });
    // The wait serves this thread's event loop, where the posted calls run; the vector therefore
    // needs no lock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 100; }, 5000));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

TEST(WorkerThreadsTest, EndAllWaitsForTheWorkersAndRefusesNewOnes) {
    std::atomic<bool> ran{false};
    WorkerThreads workers;
    std::atomic<bool> sawClosing{false};
    workers.start([&] {
        while (!workers.closing()) {
            std::this_thread::sleep_for(1ms);
        }
        sawClosing = true;
    });
    // The worker leaves its loop only once closing() is true, so endAll has to announce the end
    // before it waits, or both would wait forever.
    workers.endAll();
    EXPECT_TRUE(sawClosing);
    workers.start([&] { ran = true; });
    EXPECT_EQ(workers.tracked(), 0u);
    EXPECT_FALSE(ran);
}

}  // namespace
