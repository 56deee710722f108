#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// Every frame the transactions send and receive, for whoever listens (the
// traffic view, vornctl --trace). With nobody listening a transaction pays
// one relaxed atomic load per frame.
struct TracedFrame {
    enum class Kind { Request, Reply, NoAnswer };
    Kind kind = Kind::Request;
    std::chrono::system_clock::time_point time;
    std::vector<uint8_t> bytes;           // the request, or the reply as read; none for NoAnswer
    std::vector<uint8_t> request;         // Reply and NoAnswer: the request they follow
    std::chrono::milliseconds waited{0};  // NoAnswer: how long the read waited
};

// Called on the transaction's thread while it holds the port: keep it short,
// and never wait on the window in it.
class FrameTracer {
  public:
    virtual ~FrameTracer() = default;
    virtual void frame(TracedFrame&& frame) = 0;
};

// One listener for the whole program; null stops the trace. A frame already
// being handed to the old listener may still reach it.
void SetFrameTracer(std::shared_ptr<FrameTracer> tracer);

namespace frame_trace_detail {
extern std::atomic<bool> listening;
void hand(TracedFrame&& frame);
}  // namespace frame_trace_detail

inline bool FrameTraceOn() {
    return frame_trace_detail::listening.load(std::memory_order_relaxed);
}

// Hands a frame to the listener, if there still is one.
inline void TraceFrame(TracedFrame&& frame) {
    frame_trace_detail::hand(std::move(frame));
}
