#include "session/WorkerThreads.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <deque>
#include <mutex>

// Lives on the main thread; each posted event runs the calls queued so far.
class WorkerThreads::MainThreadQueue : public QObject {
  public:
    void push(std::function<void()> call) {
        {
            std::lock_guard guard(mutex_);
            pending_.push_back(std::move(call));
        }
        // A bare event: nothing of the call travels inside Qt's queue.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) {
            return QObject::event(event);
        }
        // One at a time: a call that runs a nested event loop lets the later
        // ones run there, still in order.
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard guard(mutex_);
                if (pending_.empty()) {
                    break;
                }
                call = std::move(pending_.front());
                pending_.pop_front();
            }
            call();
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

WorkerThreads::WorkerThreads() : mainQueue_(std::make_unique<MainThreadQueue>()) {}

WorkerThreads::~WorkerThreads() {
    endAll();
}

void WorkerThreads::postToMain(std::function<void()> call) const {
    mainQueue_->push(std::move(call));
}

void WorkerThreads::startDetachedFromLine(std::function<void()> work) {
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
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}
