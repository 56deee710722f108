#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// Where the broker is: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883,
// TLS). A numeric IPv6 host goes in brackets: mqtt://[::1]:1883.
struct BrokerAddress {
    bool tls = false;
    std::string host;
    int port = 1883;
    // The URL again, as parseBrokerUrl reads it.
    std::string url() const;
};
// Nothing, with `error` saying why, for a URL that is none of the above.
std::optional<BrokerAddress> parseBrokerUrl(const std::string& url, std::string& error);

struct MqttSettings {
    BrokerAddress broker;
    std::string clientId;      // empty: the library makes one up
    std::string user;          // empty: no user name nor password
    std::string passwordFile;  // its first line is the password; never logged
    std::string caFile;        // with TLS: the CA that signed the broker; empty: the system's
    std::string willTopic;     // empty: no last will
    std::string willPayload = "offline";
    // Topics subscribed (QoS 1) on every connection; their messages go to
    // Events::message.
    std::vector<std::string> subscriptions;
    int keepAliveSeconds = 30;
    // Between attempts to reach the broker, doubling from the shortest.
    std::chrono::seconds retryShortest{1};
    std::chrono::seconds retryLongest{15};
};

// A setting the publisher cannot work with (an unreadable password file or
// CA file); what() is one line for the user.
class MqttSetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The password: the file's first line without its line end. Throws
// MqttSetupError naming the file (never its content).
std::string readPasswordFile(const std::string& path);

// The broker's refusal of a CONNECT (MQTT 3.1.1 return code) in one line.
std::string connectRefusalText(int returnCode);

// Where the connection to the broker stands.
enum class BrokerLink {
    Connecting,  // not answered yet
    Connected,
    Refused,       // the broker answered the CONNECT with a refusal
    Unreachable,   // no connection could be made
    Lost,          // a connection ended; the library tries again
    Disconnected,  // ended by stop()
};

// An MQTT client that publishes with QoS 1 (and listens to a few topics), on libmosquitto. It
// connects in the background and, once the broker has been reached, lets the library's own thread
// keep the connection (reconnecting with back-off, resending what was not acknowledged).
//
// Threads: publish(), connected() and statusText() may be called from any
// thread. The events are called on the library's thread (stateChanged also
// on the publisher's connecting thread); they must be short and must not
// call stop().
class MqttPublisher {
  public:
    struct Events {
        // The broker acknowledged (PUBACK) the message of this id.
        std::function<void(int messageId)> acknowledged;
        // A connection is up: a place to publish retained state again.
        std::function<void()> connected;
        // The state, and in one line with the broker's own words, each time
        // the line changes: "connected to ...", "the broker refused the
        // connection: wrong user name or password", "broker unreachable: ...".
        std::function<void(BrokerLink link, const std::string& line)> stateChanged;
        // A message on one of the subscribed topics.
        std::function<void(const std::string& topic, const std::string& payload)> message;
    };

    // Throws MqttSetupError for settings that cannot work.
    MqttPublisher(const MqttSettings& settings, Events events);
    ~MqttPublisher();  // stop() without last words
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Begins connecting; returns at once.
    void start();
    // QoS 1. The message id, or -1 when the message was not taken (no
    // connection): the caller sends it again later.
    int publish(const std::string& topic, const std::string& payload, bool retain);
    bool connected() const;
    BrokerLink link() const;
    std::string statusText() const;

    // Publishes `lastWords` (topic, payload; retained) when connected and
    // waits up to `wait` for its acknowledgement, then disconnects cleanly,
    // so the broker does not send the last will. Idempotent.
    void stop(const std::optional<std::pair<std::string, std::string>>& lastWords = std::nullopt,
              std::chrono::milliseconds wait = std::chrono::seconds(3));

  private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* message);
    void connectLoop();
    // Runs the client until the broker answers the connection just made;
    // the library's error when it fails first.
    int awaitAnswer();
    void setStatus(BrokerLink link, const std::string& text, bool keepRefusal = false);

    MqttSettings settings_;
    Events events_;
    mosquitto* client_ = nullptr;

    std::mutex publishMutex_;  // publish() against stop(); taken before mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool stopped_ = false;
    bool loopStarted_ = false;  // the library's thread runs
    bool connected_ = false;
    BrokerLink link_ = BrokerLink::Connecting;
    bool refused_ = false;   // the last answer was a refusal
    bool answered_ = false;  // the broker has answered a connection since connectLoop began
    std::string status_;
    std::set<int> ackedWhileStopping_;
    std::thread connector_;
};
