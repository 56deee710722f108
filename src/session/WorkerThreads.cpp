/*
 * Runs each piece of work on its own thread, paired with a flag the thread sets last. start()
 * joins the threads whose flag is set, and endAll() joins the rest.
 */
#include "session/WorkerThreads.h"

#include "session/CallQueue.h"

WorkerThreads::WorkerThreads() : mainQueue_(std::make_unique<CallQueue>()) {}

WorkerThreads::~WorkerThreads() {
    endAll();
}

void WorkerThreads::postToMain(std::function<void()> call) const {
    mainQueue_->push(std::move(call));
}

void WorkerThreads::start(std::function<void()> work) {
    if (closing()) {
        return;
    }
    reap();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), finished] {
        work();
        finished->store(true);
    });
    threads_.push_back({std::move(thread), std::move(finished)});
}

size_t WorkerThreads::running() const {
    size_t count = 0;
    for (const Thread& t : threads_) {
        count += t.finished->load() ? 0 : 1;
    }
    return count;
}

void WorkerThreads::endAll() {
    // Set before the joins, so that work which checks closing() can return early; each join lasts
    // until its work does.
    closing_.store(true);
    for (Thread& t : threads_) {
        if (t.thread.joinable()) {
            t.thread.join();
        }
    }
    threads_.clear();
}

void WorkerThreads::reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->finished->load()) {
            // The flag is set after work() returns, so this join waits only for the thread's last
            // steps.
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}
