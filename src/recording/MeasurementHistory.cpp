#include "recording/MeasurementHistory.h"

#include <new>
#include <stdexcept>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "recording/LocalTime.h"

namespace {

constexpr std::align_val_t kChunkAlignment{HistoryChunk::kPageBytes};

struct ChunkDeleter {
    void operator()(HistoryChunk* chunk) const {
        chunk->~HistoryChunk();
        ::operator delete(chunk, kChunkAlignment);
    }
};

// A chunk on a page of its own, a copy of `from` or empty. On Linux the page
// is a huge one where the system allows: a 30-day history is then some
// twenty pages to map, not nine thousand, which is most of what loading a
// device's journal costs on a virtual machine.
std::shared_ptr<HistoryChunk> newChunk(const HistoryChunk* from = nullptr) {
    void* memory = ::operator new(sizeof(HistoryChunk), kChunkAlignment);
#ifdef __linux__
    ::madvise(memory, HistoryChunk::kPageBytes, MADV_HUGEPAGE);
#endif
    HistoryChunk* chunk = from ? new (memory) HistoryChunk(*from) : new (memory) HistoryChunk();
    return std::shared_ptr<HistoryChunk>(chunk, ChunkDeleter{});
}

}  // namespace

MeasurementHistory::MeasurementHistory() = default;
MeasurementHistory::~MeasurementHistory() = default;

void MeasurementHistory::check(size_t i) const {
    if (i >= size_) {
        throw std::out_of_range("Encountered an improper argument.");
    }
}

COleDateTime MeasurementHistory::time(size_t i) const {
    check(i);
    return localFromUtc(chunks_[i / kChunk].chunk->times[i % kChunk]);
}

int64_t MeasurementHistory::utcSeconds(size_t i) const {
    check(i);
    return chunks_[i / kChunk].chunk->times[i % kChunk];
}

float MeasurementHistory::pressure(size_t i) const {
    check(i);
    return chunks_[i / kChunk].chunk->pressures[i % kChunk];
}

float MeasurementHistory::temperature(size_t i) const {
    check(i);
    return chunks_[i / kChunk].chunk->temperatures[i % kChunk];
}

uint16_t MeasurementHistory::deviceNumber(size_t i) const {
    check(i);
    return chunks_[i / kChunk].chunk->deviceNumbers[i % kChunk];
}

void MeasurementHistory::store(size_t i, int64_t utcSeconds, float pressure, float temperature,
                               uint16_t device) {
    HistoryChunk& c = writable(chunks_[i / kChunk]);
    const size_t k = i % kChunk;
    c.times[k] = static_cast<uint32_t>(utcSeconds);
    c.pressures[k] = pressure;
    c.temperatures[k] = temperature;
    c.deviceNumbers[k] = device;
}

void MeasurementHistory::record(const COleDateTime& localTime, float pressure, float temperature) {
    recordUtc(utcFromLocal(localTime), pressure, temperature, currentDeviceNumber);
}

void MeasurementHistory::recordUtc(int64_t utcSeconds, float pressure, float temperature) {
    recordUtc(utcSeconds, pressure, temperature, currentDeviceNumber);
}

void MeasurementHistory::clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
    lastWritten_ = 0;
    sampleCounter_ = 0;
}

void MeasurementHistory::swapSamples(MeasurementHistory& other) noexcept {
    // The release lock goes with the chunks it guards.
    chunks_.swap(other.chunks_);
    releaseLock_.swap(other.releaseLock_);
    std::swap(size_, other.size_);
    std::swap(lastWritten_, other.lastWritten_);
    std::swap(sampleCounter_, other.sampleCounter_);
}

void MeasurementHistory::appendFrom(const MeasurementHistory& later) {
    for (size_t k = 0; k < later.size(); ++k) {
        const size_t i = later.indexInTimeOrder(k);
        recordUtc(later.utcSeconds(i), later.pressure(i), later.temperature(i),
                  later.deviceNumber(i));
        advanceCounter();
    }
}

void MeasurementHistory::recordUtc(int64_t utcSeconds, float pressure, float temperature,
                                   uint16_t device) {
    // Until the ring is full every sample is appended. (Only a counter set by
    // hand can point into the ring before it is full; appending keeps the
    // sequences dense and in time order then too.)
    if (sampleCounter_ < HISTORY_CAPACITY || size_ < HISTORY_CAPACITY) {
        if (size_ == chunks_.size() * kChunk) {
            chunks_.push_back({newChunk()});
        }
        lastWritten_ = size_;
        store(size_, utcSeconds, pressure, temperature, device);
        ++size_;
    } else {
        lastWritten_ = (sampleCounter_ - HISTORY_CAPACITY) % HISTORY_CAPACITY;
        store(lastWritten_, utcSeconds, pressure, temperature, device);
    }
}

void MeasurementHistory::advanceCounter() {
    ++sampleCounter_;
    if (sampleCounter_ == 2 * HISTORY_CAPACITY) {
        sampleCounter_ = HISTORY_CAPACITY;
    }
}

size_t MeasurementHistory::oldestIndex() const {
    // Taken from the last write, not from the counter: the chart repaints
    // between a tick's record and the counter's advance.
    if (size_ < HISTORY_CAPACITY) {
        return 0;
    }
    return (lastWritten_ + 1) % size_;
}

size_t MeasurementHistory::memoryBytes() const {
    return sizeof(*this) + chunks_.capacity() * sizeof(chunks_[0]) +
           chunks_.size() * sizeof(HistoryChunk);
}

HistoryChunk& MeasurementHistory::writable(Slot& slot) {
    if (slot.shared) {
        long owners;
        {
            std::lock_guard hold(*releaseLock_);
            owners = slot.chunk.use_count();
        }
        // Still held by a view: the view keeps the old chunk, the history
        // writes into a copy. Nobody writes a shared chunk, so the copy needs
        // no lock.
        if (owners > 1) {
            slot.chunk = newChunk(slot.chunk.get());
        }
        slot.shared = false;
    }
    return *slot.chunk;
}

HistoryView MeasurementHistory::snapshot() const {
    HistoryView view;
    view.releaseLock_ = releaseLock_;
    view.chunks_.reserve(chunks_.size());
    for (const Slot& slot : chunks_) {
        slot.shared = true;
        view.chunks_.push_back(slot.chunk);
    }
    view.size_ = size_;
    view.oldest_ = size_ == 0 ? 0 : oldestIndex();
    return view;
}

HistoryView::HistoryView(const HistoryView& other)
    : releaseLock_(other.releaseLock_),
      chunks_(other.chunks_),
      size_(other.size_),
      oldest_(other.oldest_) {}

HistoryView& HistoryView::operator=(HistoryView other) noexcept {
    release();
    releaseLock_ = std::move(other.releaseLock_);
    chunks_ = std::move(other.chunks_);
    size_ = other.size_;
    oldest_ = other.oldest_;
    return *this;
}

HistoryView::~HistoryView() {
    release();
}

void HistoryView::release() {
    if (releaseLock_ && !chunks_.empty()) {
        std::lock_guard hold(*releaseLock_);
        chunks_.clear();
    }
}

const HistoryChunk& HistoryView::chunk(size_t i) const {
    if (i >= size_) {
        throw std::out_of_range("Encountered an improper argument.");
    }
    return *chunks_[i / HistoryChunk::kSize];
}

COleDateTime HistoryView::time(size_t i) const {
    return localFromUtc(chunk(i).times[i % HistoryChunk::kSize]);
}

int64_t HistoryView::utcSeconds(size_t i) const {
    return chunk(i).times[i % HistoryChunk::kSize];
}

float HistoryView::pressure(size_t i) const {
    return chunk(i).pressures[i % HistoryChunk::kSize];
}

float HistoryView::temperature(size_t i) const {
    return chunk(i).temperatures[i % HistoryChunk::kSize];
}
