#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "monitor/COleDateTime.h"

constexpr uint32_t HISTORY_CAPACITY = 2'592'000;  // thirty days of one-second samples
constexpr float NO_VALUE = 3.4e38f;               // a tick without an answer
constexpr float GAP_THRESHOLD = 3.2e37f;

// A value not below the threshold, or not a number, is no value at all.
inline bool isNoValue(float v) {
    return !(v < GAP_THRESHOLD);
}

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

    uint16_t serialNumber = 0;         // of the device now selected
    uint16_t model = 0;                // last model read from a selected device
    uint16_t currentDeviceNumber = 0;  // stamped into each new sample

  private:
    static constexpr size_t kChunk = 1 << 16;
    struct Chunk {
        std::array<uint32_t, kChunk> times;  // seconds since 01.01.1970, UTC
        std::array<float, kChunk> pressures;
        std::array<float, kChunk> temperatures;
        std::array<uint16_t, kChunk> deviceNumbers;
    };
    void check(size_t i) const;
    void store(size_t i, int64_t utcSeconds, float pressure, float temperature, uint16_t device);

    std::vector<std::unique_ptr<Chunk>> chunks_;
    size_t size_ = 0;
    size_t lastWritten_ = 0;
    uint32_t sampleCounter_ = 0;
};
