/*
 * An MQTT client that records what a broker sends, for tests to wait on. libmosquitto's own thread
 * runs the three callbacks: a connection leads to a subscribe, a grant raises subscriptions_, and
 * a message is appended to messages_. The test's thread reads both under mutex_ and sleeps on
 * changed_, which the callbacks notify. messages() hands out a copy, so a test can walk through it
 * while more arrive.
 */
#include "collector/TestSubscriber.h"

#include <mosquitto.h>

#include <stdexcept>
#include <thread>

TestSubscriber::TestSubscriber(const Options& options) : options_(options) {
    mosquitto_lib_init();
    // Without an id the library makes one up, which it allows only with a clean session; the two
    // arguments therefore change together.
    client_ = mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(),
                            options_.clientId.empty(), this);
    if (!client_) {
        throw std::runtime_error("mosquitto_new failed");
    }
    mosquitto_username_pw_set(client_, options_.user.c_str(), options_.password.c_str());
    if (!options_.caFile.empty()) {
        mosquitto_tls_set(client_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    // The callbacks are set before the connect, so that the first acknowledgement already finds
    // onConnect.
    mosquitto_connect_callback_set(client_, &TestSubscriber::onConnect);
    mosquitto_subscribe_callback_set(client_, &TestSubscriber::onSubscribe);
    mosquitto_message_callback_set(client_, &TestSubscriber::onMessage);
    // Tries again after 1 to 2 seconds, without exponential growth, so a returning broker is soon
    // found.
    mosquitto_reconnect_delay_set(client_, 1, 2, false);
    if (mosquitto_connect(client_, "127.0.0.1", options_.port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client_);
        throw std::runtime_error("the test's subscriber cannot connect to port " +
                                 std::to_string(options_.port));
    }
}

TestSubscriber::~TestSubscriber() {
    // The order matters: loop_stop without force waits for the thread to end, and the thread ends
    // only after a disconnect.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void TestSubscriber::onConnect(mosquitto* client, void* self, int rc) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    if (rc == 0) {
        // Subscribing here rather than once after the connect renews the subscription at each
        // reconnect, and that is what makes subscriptions_ rise beyond 1.
        mosquitto_subscribe(client, nullptr, subscriber->options_.filter.c_str(), 1);
    }
}

void TestSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    std::lock_guard lock(subscriber->mutex_);
    ++subscriber->subscriptions_;
    subscriber->changed_.notify_all();
}

void TestSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    std::lock_guard lock(subscriber->mutex_);
    // The library frees the message after the callback, so topic and payload are copied. The
    // payload has a length and no promised terminating zero.
    subscriber->messages_.push_back({message->topic,
                                     std::string(static_cast<const char*>(message->payload),
                                                 static_cast<size_t>(message->payloadlen)),
                                     message->retain});
    subscriber->changed_.notify_all();
}

void TestSubscriber::publish(const std::string& topic, const std::string& payload, bool retain) {
    if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the test's client cannot publish on " + topic);
    }
}

bool TestSubscriber::waitSubscribed(int times, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Compares a running count, so a grant that came before this call is not missed.
    return changed_.wait_for(lock, timeout, [&] { return subscriptions_ >= times; });
}

std::vector<TestSubscriber::Message> TestSubscriber::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool TestSubscriber::waitFor(const std::function<bool(const std::vector<Message>&)>& done,
                             std::chrono::milliseconds timeout) const {
    // `done` reads every message so far: asked on each arrival, a backlog of
    // n messages would cost n^2 and hold up the subscriber's own loop. Asked
    // at most every 50 ms, with the lock let go in between.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (done(messages_)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Taken under the lock: if messages came during the sleep, the size already differs and
        // the wait below returns at once. At the deadline it returns too, and `done` is asked one
        // last time.
        const size_t seen = messages_.size();
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lock.lock();
        changed_.wait_until(lock, deadline, [&] { return messages_.size() != seen; });
    }
}

std::string jsonField(const std::string& json, const std::string& field) {
    // Quotes and colon are part of the search, so "time" does not match inside a longer name. In
    // {"serial":4321,"state":"ok"} the field serial gives 4321, ended by the comma, and state
    // gives ok without its quotes.
    const std::string name = "\"" + field + "\":";
    const size_t at = json.find(name);
    if (at == std::string::npos) {
        return {};
    }
    size_t start = at + name.size();
    if (start < json.size() && json[start] == '"') {
        const size_t end = json.find('"', start + 1);
        return json.substr(start + 1, end - start - 1);
    }
    const size_t end = json.find_first_of(",}", start);
    return json.substr(start, end - start);
}
