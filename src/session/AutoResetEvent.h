#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// An event that lets exactly one waiter through per set(): a successful
// wait() clears it again. Created set, so the first worker to start finds
// it signalled only if nobody reset it first.
class AutoResetEvent {
  public:
    explicit AutoResetEvent(bool initiallySet = true) : set_(initiallySet) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_one();
    }

    void reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }

    // True when the event was set within `timeout` (and clears it); false on
    // time-out.
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return set_; })) {
            return false;
        }
        set_ = false;
        return true;
    }

    bool isSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
};
