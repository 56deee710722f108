#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording/DeviceEvents.h"

class AckedPositions;

// The audit trails of a journal folder (<key>.events), each event sent
// once: the sample sender's store and forward for the few, rare events. A
// trail's acknowledged position is kept in the same positions log as the
// journals', under eventPositionKey(key), and moves only over an unbroken
// run of acknowledgements. Trails are looked at on the sender's sweep: the
// folder listed, and a trail read again only when its size changed.
//
// Threads: the sample sender's thread alone.
class EventTrails {
  public:
    // The message id, or -1 when the message was not taken.
    using Publish = std::function<int(const std::string& key, const DeviceEvent& event)>;

    EventTrails(std::string folder, size_t inFlightPerTrail = 32);
    ~EventTrails();

    // New trails, and events appended to the known ones since the last look.
    void look(const AckedPositions& positions);
    // Sends what is due, in each trail's order; false when a message was
    // not taken (what was refused goes first next time).
    bool send(const Publish& publish);
    // True when the message was an event's.
    bool acknowledged(int messageId);
    // What was in flight goes again, from the acknowledged positions.
    void resendAll();
    // Events read and not sent yet.
    bool due() const { return due_; }
    // Acknowledged positions have moved since the last stored().
    bool moved() const { return moved_; }
    size_t inFlight() const { return byMessageId_.size(); }
    // Acknowledged positions not stored yet, by positions key; stored()
    // once they are on the disk.
    std::map<std::string, uint64_t> unstored() const;
    void stored(const std::map<std::string, uint64_t>& moved);

  private:
    struct Flight {
        uint64_t sequence = 0;
        bool acknowledged = false;
    };
    struct Trail {
        std::string key;
        std::optional<uint64_t> size;  // as last read; nothing: read it again
        std::optional<uint64_t> acked;
        std::optional<uint64_t> stored;
        uint64_t sentUpTo = 0;  // on this connection's watch
        std::deque<Flight> flights;
        std::vector<DeviceEvent> unacked;  // read, above acked, in order
    };

    void read(Trail& trail, uint64_t size);
    void findDue();

    std::string folder_;
    size_t inFlightPerTrail_;
    std::map<std::string, std::unique_ptr<Trail>> trails_;
    std::map<int, std::pair<Trail*, uint64_t>> byMessageId_;
    // Kept as they change, so that the sender asks for nothing per sample.
    bool due_ = false;
    bool moved_ = false;
};

// The key of a trail's position in the positions log: no journal key holds
// a '/', so it cannot be a journal's.
std::string eventPositionKey(const std::string& key);
