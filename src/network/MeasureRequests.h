#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// The polling timer's "measure now" to the selected-device worker. Requests
// that come while one is still pending merge into it: a tick that is late
// is not made up.
class MeasureRequests {
  public:
    void post() {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
        }
        changed_.notify_one();
    }

    // True when a request came within `timeout` (and takes it).
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return pending_; })) {
            return false;
        }
        pending_ = false;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
};
