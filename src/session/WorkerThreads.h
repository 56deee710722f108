#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

class CallQueue;

// The threads of one form that do long work away from the line (the
// export's writers). Every such thread is started here, so that the form can
// end all of them before it goes. The line has an owner of its own
// (QueuedLine); nothing here touches it.
//
// Workers touch no widget and no field of the form: they hand plain values
// to the main thread through postToMain().
//
// Threads: start(), endAll(), running() and tracked() belong
// to the main thread; postToMain() and closing() to anyone.
class WorkerThreads {
  public:
    // Made on the main thread, which it then serves.
    WorkerThreads();
    // Ends every worker (endAll()).
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a new thread of its own. Threads that have finished are
    // joined here. Does nothing once endAll() has begun.
    void start(std::function<void()> work);

    // Runs `call` on the main thread later, without waiting; in the order of
    // the posts of the same thread. Dropped if the form goes first. Any
    // thread.
    void postToMain(std::function<void()> call) const;

    // Threads started and not yet finished; threads not yet joined.
    size_t running() const;
    size_t tracked() const { return threads_.size(); }

    // The form is going: refuses new starts and joins every thread; a worker
    // sees closing() and ends soon. Idempotent.
    void endAll();
    bool closing() const { return closing_.load(); }

  private:
    struct Thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reap();

    std::atomic<bool> closing_{false};
    std::list<Thread> threads_;
    // Calls from the workers to the main thread.
    std::unique_ptr<CallQueue> mainQueue_;
};
