/*
 * Keeps the program's one frame listener behind a mutex, with an atomic flag beside it that lets
 * senders skip the lock when nobody listens.
 */
#include "link/FrameTrace.h"

#include <mutex>

namespace {

std::mutex& tracerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<FrameTracer>& currentTracer() {
    static std::shared_ptr<FrameTracer> tracer;
    return tracer;
}

}  // namespace

namespace frame_trace_detail {

std::atomic<bool> listening{false};

void hand(TracedFrame&& frame) {
    // This copy keeps the tracer alive once the lock is released, so frame() runs unlocked and may
    // itself call SetFrameTracer().
    std::shared_ptr<FrameTracer> tracer;
    {
        std::lock_guard lock(tracerMutex());
        tracer = currentTracer();
    }
    if (tracer) {
        tracer->frame(std::move(frame));
    }
}

}  // namespace frame_trace_detail

void SetFrameTracer(std::shared_ptr<FrameTracer> tracer) {
    std::lock_guard lock(tracerMutex());
    frame_trace_detail::listening.store(tracer != nullptr, std::memory_order_relaxed);
    currentTracer() = std::move(tracer);
}
