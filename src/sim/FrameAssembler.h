#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/LineFormat.h"

// The length of the request that starts `bytes`, by its function code:
// 8 for 1..6, 9 + byte count for 15 and 16, 4 for 7, 11, 12 and 17.
// Nothing when the function code is not yet there, when function 15 or 16
// still lacks its byte count, or for a function code of unknown length.
std::optional<size_t> requestLength(std::span<const uint8_t> bytes);

// Cuts the byte stream of the line into requests. A request ends where its
// function code says; one of unknown length ends at a silence. Bytes that do
// not make a request with a good CRC are dropped one at a time until a good
// request lines up, and a silence drops what is left of a partial one, so a
// damaged request cannot wedge the line.
//
// It also keeps the quiet before each request: a device finds where a frame
// begins only after the gap of silence, so a request that begins sooner
// after the frame before it (a reply, or the request before) runs on into
// that frame. Bytes read from a pseudo-terminal come in bursts: on a paced
// line a request lasts at least its wire time from its first byte; on an
// unpaced one only the replies' ends are known for sure.
class FrameAssembler {
  public:
    using Clock = std::chrono::steady_clock;

    struct Event {
        enum class Kind { Request, Dropped };
        Kind kind;
        std::vector<uint8_t> bytes;
        Clock::time_point firstByte{};  // when the first of the bytes was read
        Clock::time_point lastByte{};   // when the last of them was
    };

    // `pacedLine`: the line's format when it keeps its bit rate.
    explicit FrameAssembler(std::chrono::nanoseconds gap,
                            std::optional<LineFormat> pacedLine = std::nullopt)
        : gap_(gap), pacedLine_(pacedLine) {}

    // Bytes read from the line at `now`; returns the requests and dropped
    // bytes they complete, in order.
    std::vector<Event> feed(std::span<const uint8_t> bytes, Clock::time_point now);
    // Forgets every byte not yet made into an event (the line went away).
    void reset();
    // Ends a partial frame once the line has been silent for the gap.
    std::vector<Event> idle(Clock::time_point now);
    // When idle() will end the partial frame, if there is one.
    std::optional<Clock::time_point> deadline() const;

    // A frame of our own (a reply) is on the line until `end`.
    void frameSent(Clock::time_point end);
    // The quiet on the line before `request`, negative when it began while
    // the frame before was still going; none when nothing came before. Asked
    // once for each request, in order, after the replies before it are sent:
    // the request is then the line's latest frame.
    std::optional<std::chrono::nanoseconds> quietBefore(const Event& request);
    // Less quiet than a device needs to see where the request begins.
    bool early(std::chrono::nanoseconds quiet) const { return quiet < gap_; }

  private:
    void scan(std::vector<Event>& events, bool atGap);
    void dropFront(size_t count);
    void flushDropped(std::vector<Event>& events);

    std::chrono::nanoseconds gap_;
    std::optional<LineFormat> pacedLine_;
    std::optional<Clock::time_point> lineBusyUntil_;  // the latest frame's end
    std::vector<uint8_t> pending_;
    std::vector<Clock::time_point> arrived_;  // beside pending_, byte for byte
    std::vector<uint8_t> dropped_;
    Clock::time_point droppedSince_{};
    Clock::time_point lastByte_{};
};
