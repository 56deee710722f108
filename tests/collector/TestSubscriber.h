#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

// A subscriber of the test's own on libmosquitto: QoS 1, every message it
// gets kept in arrival order.
class TestSubscriber {
  public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
    };
    struct Options {
        int port = 0;
        std::string user;
        std::string password;
        std::string filter = "#";
        // A lasting session (clean session off) under this id: with a broker
        // that keeps sessions, what comes while it is away waits for it.
        std::string clientId;
        std::string caFile;  // TLS with this CA
    };

    explicit TestSubscriber(const Options& options);
    ~TestSubscriber();

    // Until the subscription has been granted `times` times (once more
    // after each reconnect).
    bool waitSubscribed(int times, std::chrono::milliseconds timeout);
    std::vector<Message> messages() const;
    // Publishes with QoS 1, as another client of the broker would.
    void publish(const std::string& topic, const std::string& payload, bool retain = false);
    // Waits until `done` holds for the messages so far.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done,
                 std::chrono::milliseconds timeout) const;

  private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* message);

    Options options_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
    int subscriptions_ = 0;
};

// The text of `field` in a flat JSON object: a string's content, or a
// number, true, false or null as written. Empty when the field is missing.
std::string jsonField(const std::string& json, const std::string& field);
