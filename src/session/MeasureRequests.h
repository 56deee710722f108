#pragma once

#include <condition_variable>
#include <mutex>

// The polling timer's "measure now" to the selected-device worker, and the
// word that ends its polling. Requests that come while one is still pending
// merge into it: a tick that is late is not made up.
class MeasureRequests {
  public:
    enum class Wake { Measure, Stop };

    void post() {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
        }
        changed_.notify_one();
    }

    // Ends the worker's waiting for good.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    // Sleeps until a request comes (and takes it) or until stop().
    Wake wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ || stopped_; });
        if (stopped_) {
            return Wake::Stop;
        }
        pending_ = false;
        return Wake::Measure;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stopped_ = false;
};
