#include "network/WorkerThreads.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <chrono>
#include <deque>

#include "app/AutoResetEvent.h"

namespace {

// How often a waiting worker looks again at a lock it could not take, and
// how often a worker blocked in a call into the main thread looks whether
// the form is closing.
constexpr std::chrono::milliseconds kRetryInterval{5};
constexpr std::chrono::milliseconds kCallCheckInterval{10};

}  // namespace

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

bool WorkerTicket::superseded() const {
    return owner_->latestTicket() != number_;
}

bool WorkerTicket::closing() const {
    return owner_->closing();
}

WorkerThreads::WorkerThreads() : mainQueue_(std::make_unique<MainThreadQueue>()) {}

WorkerThreads::~WorkerThreads() {
    endAll();
}

void WorkerThreads::postToMain(std::function<void()> call) const {
    mainQueue_->push(std::move(call));
}

void WorkerThreads::start(AutoResetEvent& stopEvent, Work work) {
    if (closing()) {
        return;
    }
    reap();
    // The ticket goes first: a worker that has just reset stopEvent looks at
    // the tickets afterwards, so this start cannot be lost in between.
    const WorkerTicket ticket(*this, ++latest_);
    wakeWaiters();
    stopEvent.set();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), ticket, finished] {
        work(ticket);
        finished->store(true);
    });
    threads_.push_back({std::move(thread), std::move(finished)});
}

bool WorkerThreads::acquire(std::mutex& lock, const WorkerTicket& ticket) {
    ++waiting_;
    bool taken = false;
    for (;;) {
        if (ticket.superseded() || closing()) {
            break;
        }
        if (lock.try_lock()) {
            // A newer start that came while the lock was being taken wins.
            if (ticket.superseded() || closing()) {
                lock.unlock();
                break;
            }
            taken = true;
            break;
        }
        std::unique_lock guard(wakeMutex_);
        wake_.wait_for(guard, kRetryInterval, [&] { return ticket.superseded() || closing(); });
    }
    --waiting_;
    return taken;
}

bool WorkerThreads::callOnMain(QObject* context, const std::function<void()>& call) const {
    if (QThread::currentThread() == context->thread()) {
        call();
        return true;
    }
    if (closing()) {
        return false;
    }
    struct Call {
        enum class State { Pending, Running, Done, Abandoned };
        std::mutex mutex;
        std::condition_variable changed;
        State state = State::Pending;
    };
    auto shared = std::make_shared<Call>();
    // `call` is captured by reference: the posted function runs it only
    // while this thread waits below, never after it has given up.
    postToMain([shared, &call] {
        {
            std::lock_guard guard(shared->mutex);
            if (shared->state == Call::State::Abandoned) {
                return;
            }
            shared->state = Call::State::Running;
        }
        call();
        {
            std::lock_guard guard(shared->mutex);
            shared->state = Call::State::Done;
        }
        shared->changed.notify_all();
    });

    std::unique_lock guard(shared->mutex);
    while (shared->state != Call::State::Done) {
        if (shared->state == Call::State::Pending && closing()) {
            shared->state = Call::State::Abandoned;
            return false;
        }
        shared->changed.wait_for(guard, kCallCheckInterval);
    }
    return true;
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
    wakeWaiters();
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

void WorkerThreads::wakeWaiters() {
    {
        // Taken so that a waiter between its check and its wait cannot miss
        // the wake-up.
        std::lock_guard guard(wakeMutex_);
    }
    wake_.notify_all();
}
