#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/AckedPositions.h"
#include "mqtt/EventTrails.h"
#include "mqtt/JournalTail.h"
#include "mqtt/SamplePayload.h"
#include "mqtt/Topics.h"

// A device whose journal is sent.
struct SentDevice {
    std::string key;  // its journal's key, also its topic level
    std::optional<uint16_t> model;
};

// Sends every device's journal to the broker: store and forward. One thread
// walks each journal from the sample after the last one acknowledged, in
// sequence order, with at most `inFlight` messages unacknowledged in all. A
// device's stored position moves only over an unbroken run of
// acknowledgements, so a later acknowledgement never carries it past an
// earlier message still unacknowledged. Positions are stored beside the
// journals (AckedPositions.h) at most once per `storeEvery`, and at stop().
// After a crash the sender starts again at the stored positions: what was in
// flight then goes out again, nothing is missed.
//
// Samples go out as soon as they are in the journal's file, before it is
// synced. Each device's high-water mark, stored with the positions some way
// ahead of what was sent, bounds what may have gone out; the journal's writer
// numbers above it after a restart (DeviceJournalsOptions::numberFrom), so a
// sample sent and then lost to a power cut leaves its number unused.
//
// With `events`, the folder's audit trails go out too, each event once to
// its device's event topic (EventTrails.h), on the same connection, window
// of acknowledgements and positions log.
//
// Each sample goes out with the outcome its record keeps; one with values
// whose outcome was not kept (an older journal's) is "ok".
//
// Threads: every public function may be called from any thread.
class SampleSender {
  public:
    struct Options {
        std::string folder;  // the journals'
        size_t inFlight = 100;
        std::chrono::milliseconds storeEvery{1000};
        // Messages left unacknowledged this long on a connection are sent
        // again from the stored position.
        std::chrono::seconds resendAfter{60};
        bool events = false;
    };
    // QoS 1; the message id, or -1 when the message was not taken.
    using Publish = std::function<int(const std::string& topic, const std::string& payload)>;
    // A line for the log.
    using Notice = std::function<void(const std::string& line)>;

    SampleSender(Options options, CollectorTopics topics, Publish publish, Notice notice = {});
    ~SampleSender();  // stop()
    SampleSender(const SampleSender&) = delete;
    SampleSender& operator=(const SampleSender&) = delete;

    // Again for a device already added: its samples read from now on carry
    // this model.
    void addDevice(const SentDevice& device);
    void start();
    // Stores every position acknowledged so far and ends the thread.
    void stop();

    // Messages can go (true) or not.
    void setConnected(bool connected);
    // The broker acknowledged this message id.
    void acknowledged(int messageId);
    // Samples are in this device's journal file now (DeviceJournals tells
    // it): they are read at once. Between such news a journal is read once
    // per `storeEvery` all the same.
    void wake(const std::string& key);

    uint64_t sentCount() const { return sent_; }
    uint64_t acknowledgedCount() const { return acked_; }
    // Messages unacknowledged now.
    size_t inFlight() const;
    // Samples told by wake() and not acknowledged yet (read or not), as of
    // the sender's last look; what the journals held before start() is not
    // counted.
    size_t backlog() const;

  private:
    struct Flight {
        uint64_t sequence = 0;
        int messageId = -1;
        bool acknowledged = false;
    };
    struct Device {
        SentDevice info;
        std::unique_ptr<JournalTail> tail;
        std::optional<uint64_t> acked;      // in memory
        std::optional<uint64_t> stored;     // on disk
        std::optional<uint64_t> highWater;  // on disk: nothing above it was sent
        std::deque<Flight> flights;
        uint64_t skippedTold = 0;
        uint64_t unread = 0;  // samples told by wake() and not read yet
        bool backlog = true;  // more may be written than read: read until caught up
    };

    void run();
    void begin(Device& device);
    void fill(bool everyDevice);
    void takeAcknowledgement(int messageId);
    void storePositions(bool force);
    // Whether the high-water mark is at `last` or above, stored now if need be.
    bool markCovers(Device& device, uint64_t last);
    void resendAll();
    bool anyBacklog() const;
    std::string payloadOf(const Device& device, const JournalSample& sample);
    void sendEvents();

    Options options_;
    CollectorTopics topics_;
    Publish publish_;
    Notice notice_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool woken_ = false;
    bool connected_ = false;
    std::vector<SentDevice> added_;
    std::vector<int> acks_;
    // The window is full, or samples wait to be read: acknowledgements make
    // room, so each wakes the thread.
    bool windowBinds_ = true;
    std::map<std::string, uint64_t> appended_;  // wake() counts by key
    bool reconnected_ = false;
    size_t inFlightNow_ = 0;
    size_t backlogNow_ = 0;

    // The sender thread's own.
    std::unique_ptr<AckedPositions> positions_;
    std::unique_ptr<EventTrails> trails_;  // with Options::events
    bool storeFailing_ = false;            // positions could not be written, and that was told
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<std::string, Device*> byKey_;
    std::map<int, std::pair<Device*, uint64_t>> byMessageId_;
    size_t nextDevice_ = 0;  // round robin, so one long backlog does not hold up the others
    std::chrono::steady_clock::time_point lastStore_;
    std::chrono::steady_clock::time_point lastProgress_;
    std::chrono::steady_clock::time_point lastSweep_;

    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> acked_{0};
    std::thread thread_;
};
