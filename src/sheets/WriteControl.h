#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Thrown by a writer that was told to stop; what it wrote is gone by then.
struct WriteCancelled {};

// What a writer on a worker shares with the window while it writes: the
// window's "Отмена", and the share of rows written so far.
//
// Threads: cancel() from anywhere; the rest on the writer's thread.
class WriteControl {
  public:
    // Told on the writer's thread whenever the percentage written changes.
    std::function<void(int percent)> progress;
    // Also asked at every check: true stops the writer as cancel() does.
    std::function<bool()> stopAlso;

    void cancel() { cancelled_.store(true); }
    bool stopped() const { return cancelled_.load() || (stopAlso && stopAlso()); }

    // The rows the writer will write in all; set before the first row.
    void begin(uint64_t total) {
        total_ = total;
        done_ = 0;
        percent_ = -1;
        report();
    }
    // One row more; every so many rows looks whether to stop (then throws
    // WriteCancelled) and tells the progress.
    void row() {
        if ((++done_ & (kCheckEvery - 1)) == 0) {
            check();
        }
    }
    void check() {
        if (stopped()) {
            throw WriteCancelled{};
        }
        report();
    }

  private:
    static constexpr uint64_t kCheckEvery = 4096;
    void report() {
        const int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
        if (percent != percent_) {
            percent_ = percent;
            if (progress) {
                progress(percent);
            }
        }
    }

    std::atomic<bool> cancelled_{false};
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int percent_ = -1;
};
