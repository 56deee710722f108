/*
 * Follows the event trail files of a folder and hands their unacknowledged events to a publish
 * callback, in order and with a bounded number in flight for each trail. look() finds trails and
 * reads those whose size changed, send() publishes, and acknowledged() matches message ids to
 * events and moves each trail's position. The caller takes the moved positions from unstored() and
 * reports them back through stored(). resendAll() forgets what is in flight, so that sending
 * starts again after the last acknowledged event.
 */
#include "mqtt/EventTrails.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "mqtt/AckedPositions.h"

namespace {

constexpr std::string_view kTrailExtension = ".events";

}  // namespace

std::string eventPositionKey(const std::string& key) {
    // A file name cannot contain a slash, so this key cannot meet one that was taken from a file
    // name.
    return key + "/event";
}

EventTrails::EventTrails(std::string folder, size_t inFlightPerTrail)
    : folder_(std::move(folder)), inFlightPerTrail_(std::max<size_t>(1, inFlightPerTrail)) {}

EventTrails::~EventTrails() = default;

void EventTrails::look(const AckedPositions& positions) {
    std::error_code error;
    // Not one that throws: a folder gone meanwhile must not end the sender.
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kTrailExtension) || name.size() == kTrailExtension.size()) {
            continue;
        }
        const std::string key = name.substr(0, name.size() - kTrailExtension.size());
        if (trails_.contains(key)) {
            continue;
        }
        auto trail = std::make_unique<Trail>();
        trail->key = key;
        trail->acked = positions.position(eventPositionKey(key));
        trail->stored = trail->acked;
        trail->sentUpTo = trail->acked.value_or(0);
        trails_[key] = std::move(trail);
    }
    for (auto it = trails_.begin(); it != trails_.end();) {
        Trail& trail = *it->second;
        struct stat status {};
        if (::stat(eventTrailPath(folder_, trail.key).c_str(), &status) != 0) {
            // Merged into the serial number's trail, which sends them there:
            // only what is in flight is still waited for.
            if (trail.flights.empty()) {
                // byMessageId_ holds plain pointers to trails, so a trail may go only when none of
                // its events is in flight.
                it = trails_.erase(it);
                continue;
            }
            trail.size.reset();
            std::erase_if(trail.unacked,
                          [&](const DeviceEvent& e) { return e.sequence > trail.sentUpTo; });
            ++it;
            continue;
        }
        const auto size = static_cast<uint64_t>(status.st_size);
        // A size that was reset compares unequal to every size, which forces another read.
        if (trail.size != size) {
            read(trail, size);
        }
        ++it;
    }
    findDue();
}

void EventTrails::read(Trail& trail, uint64_t size) {
    const Failable<EventTrail> read = readSettledDeviceEvents(folder_, trail.key);
    if (!read) {
        trail.size.reset();  // the next look tries again, also after an append under way
        return;
    }
    // A torn tail is an append under way: read it again once it is whole.
    trail.size = read->tornTail ? std::nullopt : std::optional(size);
    const std::vector<DeviceEvent>& events = read->events;
    // With 40 acknowledged and a trail that now ends at 3, the position is dropped, and events 1
    // to 3 count as unsent.
    if (trail.acked && (events.empty() || events.back().sequence < *trail.acked) &&
        trail.flights.empty()) {
        // A trail begun anew: its numbers start again.
        trail.acked.reset();
        trail.sentUpTo = 0;
    }
    trail.unacked.clear();
    for (const DeviceEvent& event : events) {
        // Events in flight are in this list as well; sentUpTo keeps send() from publishing them
        // twice.
        if (event.sequence > trail.acked.value_or(0)) {
            trail.unacked.push_back(event);
        }
    }
}

bool EventTrails::send(const Publish& publish) {
    for (auto& [key, trail] : trails_) {
        for (const DeviceEvent& event : trail->unacked) {
            // A full trail does not hold up the others. With a limit of 2 and events 5, 6 and 7
            // waiting, 7 goes out only after 5 is acknowledged.
            if (trail->flights.size() >= inFlightPerTrail_) {
                break;
            }
            if (event.sequence <= trail->sentUpTo) {
                continue;
            }
            const int id = publish(key, event);
            // Events published earlier in this call stay in flight; this one is tried again by the
            // next send(), as sentUpTo has not moved.
            if (id < 0) {
                findDue();
                return false;
            }
            trail->flights.push_back({event.sequence, false});
            byMessageId_[id] = {trail.get(), event.sequence};
            trail->sentUpTo = event.sequence;
        }
    }
    findDue();
    return true;
}

bool EventTrails::acknowledged(int messageId) {
    const auto found = byMessageId_.find(messageId);
    if (found == byMessageId_.end()) {
        return false;
    }
    // Named, not bound: a lambda below takes `trail`.
    Trail* const trail = found->second.first;
    const uint64_t sequence = found->second.second;
    byMessageId_.erase(found);
    for (Flight& flight : trail->flights) {
        if (flight.sequence == sequence) {
            flight.acknowledged = true;
            break;
        }
    }
    // The position moves only over an unbroken run from the front. With 5, 6 and 7 in flight, an
    // answer for 6 alone moves nothing; once 5 follows, the position becomes 6. A restart may thus
    // send 6 again but does not skip 5.
    while (!trail->flights.empty() && trail->flights.front().acknowledged) {
        trail->acked = trail->flights.front().sequence;
        trail->flights.pop_front();
        moved_ = true;
    }
    if (trail->acked) {
        std::erase_if(trail->unacked,
                      [&](const DeviceEvent& e) { return e.sequence <= *trail->acked; });
    }
    return true;
}

void EventTrails::resendAll() {
    for (auto& [key, trail] : trails_) {
        trail->flights.clear();
        trail->sentUpTo = trail->acked.value_or(0);
    }
    byMessageId_.clear();
    findDue();
}

void EventTrails::findDue() {
    due_ = false;
    for (const auto& [key, trail] : trails_) {
        // The last event has the highest number, so it alone decides. An acknowledgement does not
        // change the result, since it removes only events already sent.
        if (!trail->unacked.empty() && trail->unacked.back().sequence > trail->sentUpTo) {
            due_ = true;
            return;
        }
    }
}

std::map<std::string, uint64_t> EventTrails::unstored() const {
    std::map<std::string, uint64_t> out;
    for (const auto& [key, trail] : trails_) {
        if (trail->acked && trail->acked != trail->stored) {
            out[eventPositionKey(key)] = *trail->acked;
        }
    }
    return out;
}

void EventTrails::stored(const std::map<std::string, uint64_t>& moved) {
    moved_ = false;
    for (auto& [key, trail] : trails_) {
        if (const auto found = moved.find(eventPositionKey(key)); found != moved.end()) {
            // Takes the value that was stored, not the present position, so one that has moved on
            // since still appears in unstored().
            trail->stored = found->second;
        }
    }
}
