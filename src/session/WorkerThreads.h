#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class AutoResetEvent;
class WorkerThreads;

// One start of a worker. A worker asks it whether a newer start has come
// since (then its own work is stale and it should end at once) and whether
// the form is closing (then nothing it hands back will be shown).
class WorkerTicket {
  public:
    uint64_t number() const { return number_; }
    bool superseded() const;
    bool closing() const;

  private:
    friend class WorkerThreads;
    WorkerTicket(const WorkerThreads& owner, uint64_t number) : owner_(&owner), number_(number) {}

    const WorkerThreads* owner_;
    uint64_t number_;
};

// The lock that the selected-device worker and the search hold for their
// whole run, so that at most one of them works at a time. Waiters sleep on a
// condition that an unlock, a newer start and the form's end all signal.
class WorkerLock {
  public:
    void lock();
    bool try_lock();
    void unlock();

  private:
    friend class WorkerThreads;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
};

// The worker threads of one form: the selected-device worker, the search,
// the configuration commands and the export. Every such thread is started
// here, so that the form can end all of them before it goes.
//
// The protocol of a worker that needs the line to itself:
//
//   session.workers.start(session.stopEvent, [](const WorkerTicket& ticket) {
//       if (!session.workers.acquire(ticket)) {
//           return;  // a newer start came, or the form is closing
//       }
//       std::unique_lock hold(session.workers.lock(), std::adopt_lock);
//       session.stopEvent.reset();
//       ... I/O on copies of the port and context taken on the main thread ...
//       session.workers.postToMain([value] { ...hand the plain value back... });
//   });
//
// Workers touch no widget and no field of the form: they hand plain values
// to the main thread through postToMain().
//
// Threads: start(), endAll(), running() and tracked() belong to the main
// thread; acquire(), callOnMain() and postToMain() to anyone.
class WorkerThreads {
  public:
    using Work = std::function<void(const WorkerTicket&)>;

    // Made on the main thread, which it then serves.
    WorkerThreads();
    // Ends every worker (endAll()).
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Takes a new ticket, which supersedes every earlier one, sets stopEvent
    // so that the running worker ends, and runs `work` on a new thread.
    // Threads that have finished are joined here. Does nothing once
    // endAll() has begun.
    void start(AutoResetEvent& stopEvent, Work work);

    // Runs `work` on a new thread of its own without a ticket of the line:
    // for work that supersedes nothing and needs no worker lock (an export).
    void startDetachedFromLine(std::function<void()> work);

    // Makes every worker waiting for the lock give up, as a newer start
    // would, without starting one.
    void supersedeWaiting();

    WorkerLock& lock() { return lock_; }

    // Waits for lock() on behalf of the ticket's worker. True: the caller now
    // holds it. False, without it: a newer start came first or the form is
    // closing; the worker then ends at once. So after quick changes of the
    // selection at most the newest start is left waiting.
    bool acquire(const WorkerTicket& ticket);

    // Runs `call` on the main thread and waits until it has run. False,
    // without running it, when the form is closing before the call could
    // start, so a worker never blocks the form's end. Called on the main
    // thread it runs `call` at once.
    bool callOnMain(const std::function<void()>& call) const;

    // Runs `call` on the main thread later, without waiting; in the order of
    // the posts and calls of the same thread. Dropped if the form goes
    // first. Any thread.
    void postToMain(std::function<void()> call) const;

    // Threads started and not yet finished; threads not yet joined.
    size_t running() const;
    size_t tracked() const { return threads_.size(); }
    // Workers waiting in acquire() right now.
    int waiting() const { return waiting_.load(); }

    // The form is going: refuses new starts, makes every acquire() and
    // callOnMain() give up, and joins every thread. Idempotent.
    void endAll();
    bool closing() const { return closing_.load(); }

    uint64_t latestTicket() const { return latest_.load(); }

  private:
    class MainThreadQueue;
    struct Thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reap();
    void wakeWaiters();
    void launch(std::function<void()> body);

    std::atomic<uint64_t> latest_{0};
    std::atomic<bool> closing_{false};
    std::atomic<int> waiting_{0};
    std::list<Thread> threads_;
    WorkerLock lock_;
    // Calls from the workers to the main thread go through a queue of our
    // own, under our own lock, so that what a worker hands over is ordered
    // for every reader (ThreadSanitizer included), not only by Qt's queue.
    std::unique_ptr<MainThreadQueue> mainQueue_;
};
