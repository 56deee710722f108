/*
 * Cuts a byte stream into Modbus requests by keeping unclaimed bytes in a buffer and testing its
 * front against the length its function code implies. feed() and idle() both hand the buffer to
 * scan(), which emits requests and gathers rejected bytes into Dropped events placed ahead of the
 * request that follows them. A parallel list of arrival times is cut in step with the buffer, so
 * an event can tell when its first and last bytes were read. Separately, frameSent() and
 * quietBefore() share the end time of the latest frame to measure the silence before a request.
 */
#include "sim/FrameAssembler.h"

#include <algorithm>

#include "link/ModbusFrame.h"

std::optional<size_t> requestLength(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    switch (bytes[1]) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return 8;
        case 15:
        case 16:
            if (bytes.size() < 7) {
                return std::nullopt;
            }
            // Seven bytes precede the data and two CRC bytes follow it: writing two registers has
            // byte count 4, so the request is 13 bytes long.
            return 9 + static_cast<size_t>(bytes[6]);
        case 7:
        case 11:
        case 12:
        case 17:
            return 4;
        default:
            return std::nullopt;
    }
}

std::vector<FrameAssembler::Event> FrameAssembler::feed(std::span<const uint8_t> bytes,
                                                        Clock::time_point now) {
    std::vector<Event> events;
    // The old bytes are settled before the new ones are appended; otherwise a partial frame from
    // before the silence would be joined to the frame after it.
    if (!pending_.empty() && now - lastByte_ >= gap_) {
        scan(events, true);
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    arrived_.insert(arrived_.end(), bytes.size(), now);
    lastByte_ = now;
    scan(events, false);
    return events;
}

void FrameAssembler::reset() {
    pending_.clear();
    arrived_.clear();
    dropped_.clear();
    lineBusyUntil_.reset();
}

void FrameAssembler::frameSent(Clock::time_point end) {
    if (!lineBusyUntil_ || end > *lineBusyUntil_) {
        lineBusyUntil_ = end;
    }
}

std::optional<std::chrono::nanoseconds> FrameAssembler::quietBefore(const Event& request) {
    std::optional<std::chrono::nanoseconds> quiet;
    if (lineBusyUntil_) {
        quiet = request.firstByte - *lineBusyUntil_;
    }
    // Unpaced, a burst read late tells nothing of when the master wrote it.
    if (pacedLine_) {
        // The later end wins: a burst read within a millisecond still occupies the line for its
        // wire time, while bytes that trickled in end at their last arrival.
        frameSent(std::max(request.lastByte,
                           request.firstByte + std::chrono::duration_cast<Clock::duration>(
                                                   pacedLine_->wireTime(request.bytes.size()))));
    }
    return quiet;
}

std::vector<FrameAssembler::Event> FrameAssembler::idle(Clock::time_point now) {
    std::vector<Event> events;
    if (!pending_.empty() && now - lastByte_ >= gap_) {
        scan(events, true);
    }
    return events;
}

std::optional<FrameAssembler::Clock::time_point> FrameAssembler::deadline() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return lastByte_ + gap_;
}

void FrameAssembler::scan(std::vector<Event>& events, bool atGap) {
    while (!pending_.empty()) {
        const std::optional<size_t> length = requestLength(pending_);
        if (length && pending_.size() >= *length) {
            // A failed test costs a single byte before the next try. With one noise byte ahead of
            // an eight-byte request, the first eight bytes fail, the noise is dropped, and the
            // remaining eight line up.
            if (PassesReplyTest(std::span(pending_).first(*length))) {
                flushDropped(events);
                events.push_back({Event::Kind::Request,
                                  {pending_.begin(), pending_.begin() + *length},
                                  arrived_.front(),
                                  arrived_[*length - 1]});
                pending_.erase(pending_.begin(), pending_.begin() + *length);
                arrived_.erase(arrived_.begin(), arrived_.begin() + *length);
                continue;
            }
        } else if (!atGap) {
            break;  // the rest of the request may still come
        } else if (!length && pending_.size() >= 2 && PassesReplyTest(pending_)) {
            // A function of unknown length: the silence ended it.
            flushDropped(events);
            events.push_back(
                {Event::Kind::Request, std::move(pending_), arrived_.front(), arrived_.back()});
            pending_.clear();
            arrived_.clear();
            break;
        }
        dropFront(1);
    }
    if (atGap || pending_.empty()) {
        flushDropped(events);
    }
}

void FrameAssembler::dropFront(size_t count) {
    if (dropped_.empty()) {
        droppedSince_ = arrived_.front();
    }
    dropped_.insert(dropped_.end(), pending_.begin(), pending_.begin() + count);
    pending_.erase(pending_.begin(), pending_.begin() + count);
    arrived_.erase(arrived_.begin(), arrived_.begin() + count);
}

void FrameAssembler::flushDropped(std::vector<Event>& events) {
    if (!dropped_.empty()) {
        // The start time was saved at the first drop, because arrival times are erased along with
        // their bytes.
        events.push_back({Event::Kind::Dropped, std::move(dropped_), droppedSince_, lastByte_});
        dropped_.clear();
    }
}
