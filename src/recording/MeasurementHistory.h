#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "recording/COleDateTime.h"

constexpr uint32_t HISTORY_CAPACITY = 2'592'000;  // thirty days of one-second samples
constexpr float NO_VALUE = 3.4e38f;               // a tick without an answer
constexpr float GAP_THRESHOLD = 3.2e37f;

// A value not below the threshold, or not a number, is no value at all.
inline bool isNoValue(float v) {
    return !(v < GAP_THRESHOLD);
}

// One fixed-size block of the history's four sequences: as many samples as
// fill one 2 MiB page, which it has to itself.
struct HistoryChunk {
    static constexpr size_t kPageBytes = size_t{1} << 21;
    static constexpr size_t kSize = kPageBytes / 14;
    std::array<uint32_t, kSize> times;  // seconds since 01.01.1970, UTC
    std::array<float, kSize> pressures;
    std::array<float, kSize> temperatures;
    std::array<uint16_t, kSize> deviceNumbers;
};
static_assert(sizeof(HistoryChunk) <= HistoryChunk::kPageBytes);

// The history as it was when MeasurementHistory::snapshot() was taken, for a
// reader on another thread while the polling goes on recording: it shares the
// chunks, and the history copies a chunk before it writes into one a view
// still holds. Indexes and accessors are those of the history.
class HistoryView {
  public:
    HistoryView() = default;
    HistoryView(const HistoryView& other);
    HistoryView(HistoryView&& other) noexcept = default;
    HistoryView& operator=(HistoryView other) noexcept;
    ~HistoryView();

    size_t size() const { return size_; }
    size_t oldestIndex() const { return oldest_; }
    COleDateTime time(size_t i) const;
    int64_t utcSeconds(size_t i) const;
    float pressure(size_t i) const;
    float temperature(size_t i) const;

  private:
    friend class MeasurementHistory;
    const HistoryChunk& chunk(size_t i) const;
    void release();

    // The history takes it to see whether a chunk is still shared; views let
    // go of their chunks under it, so what they read comes before its write.
    std::shared_ptr<std::mutex> releaseLock_;
    std::vector<std::shared_ptr<const HistoryChunk>> chunks_;
    size_t size_ = 0;
    size_t oldest_ = 0;
};

// Every sample the polling has taken since start, for whichever device was
// selected: four parallel sequences that become a ring of HISTORY_CAPACITY
// entries. Stored in fixed-size chunks with times as 32-bit UTC seconds, so
// the full ring stays near 36 MB, growing never copies what is stored, and
// the end of summer time does not turn the times back.
class MeasurementHistory {
  public:
    MeasurementHistory();
    ~MeasurementHistory();
    MeasurementHistory(const MeasurementHistory&) = delete;
    MeasurementHistory& operator=(const MeasurementHistory&) = delete;

    size_t size() const { return size_; }

    // Element access; an index outside 0..size()-1 throws std::out_of_range.
    // time() is local time; utcSeconds() is what is stored (since 1970).
    COleDateTime time(size_t i) const;
    int64_t utcSeconds(size_t i) const;
    float pressure(size_t i) const;
    float temperature(size_t i) const;
    uint16_t deviceNumber(size_t i) const;

    // Stores a sample where sampleCounter() says, stamped with
    // currentDeviceNumber. Does not advance the counter.
    void recordUtc(int64_t utcSeconds, float pressure, float temperature);
    // The same with a local time, taken as its first occurrence when the
    // clock has gone through that hour twice; the polling records UTC.
    void record(const COleDateTime& localTime, float pressure, float temperature);
    // The same with a device number of its own, for samples read back.
    void recordUtc(int64_t utcSeconds, float pressure, float temperature, uint16_t device);

    // Empties the sequences and starts the counter again at 0. The selected
    // device's fields stay as they are.
    void clear();

    // Trades samples and counter with `other`; the device's fields stay.
    // Views taken of either go on reading what they were taken of.
    void swapSamples(MeasurementHistory& other) noexcept;
    // Records every sample of `later` after those held, in time order.
    void appendFrom(const MeasurementHistory& later);

    // Polling ticks so far; decides where the next sample goes.
    uint32_t sampleCounter() const { return sampleCounter_; }
    // End of every tick: +1, and 2 * capacity wraps back to capacity.
    void advanceCounter();
    // For tests and benchmarks that start from a given point of the ring.
    void setSampleCounter(uint32_t c) { sampleCounter_ = c; }

    // Index of the oldest entry: 0 until the ring has wrapped, then the entry
    // after the last one written. Walking size() entries from here is time
    // order, whether or not the counter has been advanced since the record.
    size_t oldestIndex() const;
    // Index of the last sample recorded; meaningless while size() is 0.
    size_t newestIndex() const { return lastWritten_; }
    // Position in index order of the sample that is k-th in time order.
    size_t indexInTimeOrder(size_t k) const { return (oldestIndex() + k) % (size_ ? size_ : 1); }

    size_t memoryBytes() const;

    // A frozen view of what is recorded now; cheap (it shares the chunks).
    // Main thread; the view may then go to any thread.
    HistoryView snapshot() const;

    uint16_t serialNumber = 0;         // of the device now selected
    uint16_t model = 0;                // last model read from a selected device
    uint16_t currentDeviceNumber = 0;  // stamped into each new sample

  private:
    static constexpr size_t kChunk = HistoryChunk::kSize;
    struct Slot {
        std::shared_ptr<HistoryChunk> chunk;
        // Set when a view took the chunk; until then no other thread can
        // hold it, and a write needs no look at the reference count.
        mutable bool shared = false;
    };
    void check(size_t i) const;
    void store(size_t i, int64_t utcSeconds, float pressure, float temperature, uint16_t device);
    HistoryChunk& writable(Slot& slot);

    std::vector<Slot> chunks_;
    std::shared_ptr<std::mutex> releaseLock_ = std::make_shared<std::mutex>();
    size_t size_ = 0;
    size_t lastWritten_ = 0;
    uint32_t sampleCounter_ = 0;
};
