#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "line/LineOwner.h"

// What a LineOwner tells, kept for a test (or a benchmark) to wait on and
// look through from its own thread.
class PollRecorder : public LineEvents {
  public:
    using Clock = std::chrono::steady_clock;
    struct Poll {
        PollReport report;
        Clock::time_point at;  // when the owner told it
        bool answered() const { return report.reading.event.outcome == LineOutcome::Answered; }
    };
    using Polls = std::vector<Poll>;

    void polled(const PollReport& report) override {
        {
            std::lock_guard lock(mutex_);
            polls_.push_back({report, Clock::now()});
        }
        changed_.notify_all();
    }

    void portLost(const SerialPortPtr&) override {
        {
            std::lock_guard lock(mutex_);
            ++lost_;
        }
        changed_.notify_all();
    }

    // Waits until `done` holds for the polls so far; false at the deadline.
    bool waitFor(const std::function<bool(const Polls&)>& done, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(polls_); });
    }

    // Runs `f` on the polls with the lock held: meanwhile the owner cannot
    // tell a poll, so nothing happens between what `f` sees and does.
    template <class F>
    auto whileHeld(F f) {
        std::lock_guard lock(mutex_);
        return f(std::as_const(polls_));
    }

    Polls polls() const {
        std::lock_guard lock(mutex_);
        return polls_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return polls_.size();
    }
    int lost() const {
        std::lock_guard lock(mutex_);
        return lost_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Polls polls_;
    int lost_ = 0;
};

// The polls of `device` among `polls`, answered ones only when asked.
inline PollRecorder::Polls PollsOf(const PollRecorder::Polls& polls, PolledDevice device,
                                   bool answeredOnly = false) {
    PollRecorder::Polls of;
    for (const PollRecorder::Poll& poll : polls) {
        if (poll.report.device == device && (!answeredOnly || poll.answered())) {
            of.push_back(poll);
        }
    }
    return of;
}
