#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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
class FrameAssembler {
  public:
    using Clock = std::chrono::steady_clock;

    struct Event {
        enum class Kind { Request, Dropped };
        Kind kind;
        std::vector<uint8_t> bytes;
        Clock::time_point firstByte{};  // when the first of the bytes was read
    };

    explicit FrameAssembler(std::chrono::nanoseconds gap) : gap_(gap) {}

    // Bytes read from the line at `now`; returns the requests and dropped
    // bytes they complete, in order.
    std::vector<Event> feed(std::span<const uint8_t> bytes, Clock::time_point now);
    // Forgets every byte not yet made into an event (the line went away).
    void reset();
    // Ends a partial frame once the line has been silent for the gap.
    std::vector<Event> idle(Clock::time_point now);
    // When idle() will end the partial frame, if there is one.
    std::optional<Clock::time_point> deadline() const;

  private:
    void scan(std::vector<Event>& events, bool atGap);
    void dropFront(size_t count);
    void flushDropped(std::vector<Event>& events);

    std::chrono::nanoseconds gap_;
    std::vector<uint8_t> pending_;
    std::vector<Clock::time_point> arrived_;  // beside pending_, byte for byte
    std::vector<uint8_t> dropped_;
    Clock::time_point droppedSince_{};
    Clock::time_point lastByte_{};
};
