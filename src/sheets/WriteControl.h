#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Thrown by a writer that was told to stop; what it wrote is gone by then.
// An exception, not a result: the stop is noticed inside the per-row
// callbacks and the per-device loops, frames below the one place per file
// that discards it, the road a workbook's DriverError already takes.
struct WriteCancelled {};

// What a writer on a worker shares with the window while it writes: the
// cancel button of the progress window, and the share of rows written so far.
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
    void begin(uint64_t total) { beginPart(0, 1, total); }
    // The rows of part `part` of `parts` (a device of an export of several,
    // each counted only once it is loaded): the percentage goes on from where
    // the part before left it.
    void beginPart(uint64_t part, uint64_t parts, uint64_t total) {
        part_ = part;
        parts_ = parts == 0 ? 1 : parts;
        total_ = total;
        done_ = 0;
        if (part == 0) {
            percent_ = -1;
        }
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
        const uint64_t inPart = total_ == 0 ? 100 : done_ * 100 / total_;
        const int percent = static_cast<int>((part_ * 100 + inPart) / parts_);
        if (percent != percent_) {
            percent_ = percent;
            if (progress) {
                progress(percent);
            }
        }
    }

    std::atomic<bool> cancelled_{false};
    uint64_t part_ = 0;
    uint64_t parts_ = 1;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int percent_ = -1;
};
