#include "session/WorkerThreads.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <deque>

#include "session/AutoResetEvent.h"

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

    // Blocking calls wait here for their turn to end, or for the form's end.
    std::mutex callMutex;
    std::condition_variable callChanged;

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

void WorkerLock::lock() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return !held_; });
    held_ = true;
}

bool WorkerLock::try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) {
        return false;
    }
    held_ = true;
    return true;
}

void WorkerLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

WorkerThreads::WorkerThreads() : mainQueue_(std::make_unique<MainThreadQueue>()) {}

WorkerThreads::~WorkerThreads() {
    endAll();
}

void WorkerThreads::postToMain(std::function<void()> call) const {
    mainQueue_->push(std::move(call));
}

void WorkerThreads::launch(std::function<void()> body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), finished] {
        body();
        finished->store(true);
    });
    threads_.push_back({std::move(thread), std::move(finished)});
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
    launch([work = std::move(work), ticket] { work(ticket); });
}

void WorkerThreads::startDetachedFromLine(std::function<void()> work) {
    if (closing()) {
        return;
    }
    reap();
    launch(std::move(work));
}

void WorkerThreads::supersedeWaiting() {
    ++latest_;
    wakeWaiters();
}

bool WorkerThreads::acquire(const WorkerTicket& ticket) {
    ++waiting_;
    std::unique_lock guard(lock_.mutex_);
    lock_.changed_.wait(guard, [&] { return ticket.superseded() || closing() || !lock_.held_; });
    const bool taken = !ticket.superseded() && !closing();
    if (taken) {
        lock_.held_ = true;
    }
    --waiting_;
    return taken;
}

bool WorkerThreads::callOnMain(const std::function<void()>& call) const {
    if (QThread::currentThread() == mainQueue_->thread()) {
        call();
        return true;
    }
    if (closing()) {
        return false;
    }
    enum class State { Pending, Running, Done, Abandoned };
    auto state = std::make_shared<State>(State::Pending);
    MainThreadQueue& queue = *mainQueue_;
    // `call` is captured by reference: the posted function runs it only
    // while this thread waits below, never after it has given up.
    postToMain([state, &call, &queue] {
        {
            std::lock_guard guard(queue.callMutex);
            if (*state == State::Abandoned) {
                return;
            }
            *state = State::Running;
        }
        call();
        {
            std::lock_guard guard(queue.callMutex);
            *state = State::Done;
        }
        queue.callChanged.notify_all();
    });

    std::unique_lock guard(queue.callMutex);
    queue.callChanged.wait(
        guard, [&] { return *state == State::Done || (*state == State::Pending && closing()); });
    if (*state != State::Done) {
        *state = State::Abandoned;
        return false;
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
    // Each lock is taken so that a waiter between its check and its wait
    // cannot miss the wake-up.
    { std::lock_guard guard(lock_.mutex_); }
    lock_.changed_.notify_all();
    { std::lock_guard guard(mainQueue_->callMutex); }
    mainQueue_->callChanged.notify_all();
}
