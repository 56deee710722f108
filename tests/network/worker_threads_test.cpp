// The form's worker threads: tickets, the lock, calls into the main thread
// and the end of everything.

#include "session/WorkerThreads.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "session/AutoResetEvent.h"
#include "tests/network/FormFixture.h"

namespace {

using namespace std::chrono_literals;

TEST(WorkerThreadsTest, StartSetsStopEventAndEachStartSupersedesTheEarlierOnes) {
    WorkerThreads workers;
    AutoResetEvent stop(false);
    std::atomic<int> release{0};
    std::atomic<int> superseded[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        workers.start(stop, [&, i](const WorkerTicket& ticket) {
            while (release.load() == 0) {
                std::this_thread::sleep_for(1ms);
            }
            superseded[i] = ticket.superseded() ? 1 : 0;
        });
        EXPECT_TRUE(stop.isSet());
        stop.reset();
    }
    EXPECT_EQ(workers.tracked(), 3u);
    release = 1;
    workers.endAll();
    EXPECT_EQ(superseded[0], 1);
    EXPECT_EQ(superseded[1], 1);
    EXPECT_EQ(superseded[2], 0);
    EXPECT_EQ(workers.tracked(), 0u);
}

TEST(WorkerThreadsTest, OnlyTheNewestStartKeepsWaitingForTheLock) {
    WorkerThreads workers;
    AutoResetEvent stop(false);
    WorkerLock& lock = workers.lock();
    lock.lock();  // a worker that is still polling
    std::atomic<int> outcome[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        workers.start(stop, [&, i](const WorkerTicket& ticket) {
            const bool taken = workers.acquire(ticket);
            outcome[i] = taken ? 1 : 0;
            if (taken) {
                lock.unlock();
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return outcome[0].load() == 0; }, 2s));
    EXPECT_EQ(outcome[1].load(), -1);
    // The superseded worker may still be on its way out, and the newest on
    // its way into the wait.
    EXPECT_TRUE(WaitUntil([&] { return workers.waiting() == 1; }, 2s));
    EXPECT_TRUE(WaitUntil([&] { return workers.running() == 1u; }, 2s));
    EXPECT_EQ(outcome[1].load(), -1);

    lock.unlock();
    ASSERT_TRUE(WaitUntil([&] { return outcome[1].load() == 1; }, 2s));
    EXPECT_TRUE(WaitUntil([&] { return workers.running() == 0; }, 2s));
}

TEST(WorkerThreadsTest, FinishedThreadsAreJoinedAtTheNextStart) {
    WorkerThreads workers;
    AutoResetEvent stop(false);
    workers.start(stop, [](const WorkerTicket&) {});
    ASSERT_TRUE(WaitUntil([&] { return workers.running() == 0; }, 2s));
    EXPECT_EQ(workers.tracked(), 1u);
    std::atomic<bool> go{false};
    workers.start(stop, [&](const WorkerTicket&) {
        while (!go) {
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(workers.tracked(), 1u);
    go = true;
}

TEST(WorkerThreadsTest, CallOnMainRunsOnTheContextsThreadAndWaitsForIt) {
    WorkerThreads workers;
    AutoResetEvent stop(false);
    QObject context;
    std::atomic<bool> ranOnMain{false};
    std::atomic<int> result{-1};
    workers.start(stop, [&](const WorkerTicket&) {
        const bool called =
            workers.callOnMain([&] { ranOnMain = QThread::currentThread() == context.thread(); });
        // The call has run by the time callOnMain returns.
        result = called && ranOnMain ? 1 : 0;
    });
    EXPECT_TRUE(WaitUntil([&] { return result.load() != -1; }, 2s));
    EXPECT_EQ(result.load(), 1);
}

TEST(WorkerThreadsTest, EndAllDoesNotDeadlockWithAWorkerWaitingForTheMainThread) {
    AutoResetEvent stop(false);
    QObject context;
    std::atomic<bool> ran{false};
    std::atomic<int> called{-1};
    {
        WorkerThreads workers;
        WorkerLock& lock = workers.lock();
        lock.lock();
        // One worker blocked in a call the main thread will not serve, one
        // waiting for a lock nobody will let go.
        workers.start(stop, [&](const WorkerTicket&) {
            called = workers.callOnMain([&] { ran = true; }) ? 1 : 0;
        });
        std::atomic<int> gotLock{-1};
        workers.start(
            stop, [&](const WorkerTicket& ticket) { gotLock = workers.acquire(ticket) ? 1 : 0; });
        std::this_thread::sleep_for(30ms);  // let both block
        const auto before = std::chrono::steady_clock::now();
        workers.endAll();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_EQ(gotLock.load(), 0);
        EXPECT_EQ(called.load(), 0);
        // Refused from now on.
        workers.start(stop, [&](const WorkerTicket&) { ran = true; });
        EXPECT_EQ(workers.tracked(), 0u);
        lock.unlock();
    }
    // The abandoned call never runs, even when the main thread turns to it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
