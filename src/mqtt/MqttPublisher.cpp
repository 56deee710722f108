/*
 * Keeps one connection to an MQTT broker through libmosquitto, publishes over it at QoS 1 and
 * reports link changes, acknowledgements and incoming messages through the Events callbacks. The
 * constructor applies the settings or throws; start() then runs a connector thread that retries
 * until the broker is reached and hands the connection to the library's own thread. The library's
 * callbacks find the publisher through the user pointer and change its state under mutex_.
 * publishMutex_ sets publish() against stop(), and is taken before mutex_ where both are needed.
 * stop() is final: a later start() does nothing.
 */
#include "mqtt/MqttPublisher.h"

#include <mosquitto.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>

namespace {

// Once a process, before the first client; never undone, as other clients
// of the process may still run.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// An IPv6 address is recognised by its colons and gets back the brackets that parseBrokerUrl()
// took off: host "::1" with port 1883 gives "[::1]:1883".
std::string hostText(const BrokerAddress& broker) {
    const bool ipv6 = broker.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + broker.host + "]" : broker.host) + ":" + std::to_string(broker.port);
}

}  // namespace

std::string BrokerAddress::url() const {
    return (tls ? "mqtts://" : "mqtt://") + hostText(*this);
}

std::optional<BrokerAddress> parseBrokerUrl(const std::string& url, std::string& error) {
    BrokerAddress broker;
    std::string rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        broker.tls = true;
        broker.port = 8883;
        rest = url.substr(8);
    } else {
        error = "'" + url + "' is not mqtt://HOST:PORT nor mqtts://HOST:PORT";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string portText;
    bool portGiven = false;
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = "'" + url + "': no ']' after the IPv6 address";
            return std::nullopt;
        }
        broker.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                error = "'" + url + "': expected ':PORT' after the address";
                return std::nullopt;
            }
            portText = after.substr(1);
            portGiven = true;
        }
    } else {
        // Without a colon, `colon` is npos and substr() takes the whole text as the host. "host:"
        // counts as a port given, so its empty port text is an error and not the default.
        const size_t colon = rest.rfind(':');
        broker.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            portGiven = true;
        }
    }
    if (broker.host.empty() || broker.host.find_first_of("/@ ") != std::string::npos) {
        error = "'" + url + "': no host name";
        return std::nullopt;
    }
    if (portGiven) {
        int port = 0;
        const auto [end, ec] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars() stops at the first character that is no digit, so the end is compared too:
        // "1883x" is refused. 70000 parses but fails the range, and a number too big for an int
        // comes back in `ec`.
        if (portText.empty() || ec != std::errc{} || end != portText.data() + portText.size() ||
            port < 1 || port > 65535) {
            error = "'" + url + "': the port is not a number in 1..65535";
            return std::nullopt;
        }
        broker.port = port;
    }
    return broker;
}

// Returns the first line only, without its line end; later lines are ignored. A file that cannot
// be opened or has an empty first line throws, so the result is never empty.
std::string readPasswordFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw MqttSetupError("password_file " + path + ": cannot be read (" + std::strerror(errno) +
                             ")");
    }
    std::string password;
    std::getline(in, password);
    // A file with Windows line ends leaves a carriage return, which would otherwise be sent as
    // part of the password.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (password.empty()) {
        throw MqttSetupError("password_file " + path + ": the first line is empty");
    }
    return password;
}

// The codes are those of the MQTT 3.1.1 connection answer; one without a text here is shown as its
// number.
std::string connectRefusalText(int returnCode) {
    switch (returnCode) {
        case 1:
            return "the broker refused the connection: protocol version not accepted";
        case 2:
            return "the broker refused the connection: client id not accepted";
        case 3:
            return "the broker refused the connection: server unavailable";
        case 4:
        case 5:
            // Mosquitto says "not authorised" (5) for a wrong password as well.
            return "the broker refused the connection: wrong user name or password";
        default:
            break;
    }
    return "the broker refused the connection (code " + std::to_string(returnCode) + ")";
}

MqttPublisher::MqttPublisher(const MqttSettings& settings, Events events)
    : settings_(settings), events_(std::move(events)) {
    initLibrary();
    // A null id lets the library make one up, which it permits only with a clean session (the
    // `true`). `this` comes back as `self` in the callbacks, so the publisher must stay at its
    // address while the client exists.
    client_ = mosquitto_new(settings_.clientId.empty() ? nullptr : settings_.clientId.c_str(), true,
                            this);
    if (!client_) {
        throw MqttSetupError("cannot make an MQTT client (" + std::string(std::strerror(errno)) +
                             ")");
    }
    // The destructor does not run when the constructor throws, so the client has to be destroyed
    // here before the error leaves.
    auto check = [this](int rc, const std::string& what) {
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(client_);
            client_ = nullptr;
            throw MqttSetupError(what + ": " + mosquitto_strerror(rc));
        }
    };
    if (!settings_.user.empty()) {
        std::string password;
        if (!settings_.passwordFile.empty()) {
            try {
                password = readPasswordFile(settings_.passwordFile);
            } catch (...) {
                mosquitto_destroy(client_);
                client_ = nullptr;
                throw;
            }
        }
        // Without a password the user name is sent alone, which differs from sending an empty
        // password.
        check(mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                        password.empty() ? nullptr : password.c_str()),
              "user");
        // The library keeps its own copy.
        std::fill(password.begin(), password.end(), '\0');
    }
    if (settings_.broker.tls) {
        // Looked at beforehand so that the message names the file and the setting.
        if (!settings_.caFile.empty() && !std::ifstream(settings_.caFile)) {
            mosquitto_destroy(client_);
            client_ = nullptr;
            throw MqttSetupError("ca_file " + settings_.caFile + ": cannot be read");
        }
        // The library wants either a CA file or a directory of certificates; without a file the
        // system's directory is used.
        const char* caFile = settings_.caFile.empty() ? nullptr : settings_.caFile.c_str();
        check(mosquitto_tls_set(client_, caFile, caFile ? nullptr : "/etc/ssl/certs", nullptr,
                                nullptr, nullptr),
              "ca_file " + settings_.caFile);
    }
    if (!settings_.willTopic.empty()) {
        // The will goes to the broker with the connection request, so it must be set before
        // start(). It is sent at QoS 1 and retained.
        check(mosquitto_will_set(client_, settings_.willTopic.c_str(),
                                 static_cast<int>(settings_.willPayload.size()),
                                 settings_.willPayload.data(), 1, true),
              "last will");
    }
    // The delays are brought into order for the library: at least one second, and the longest not
    // below the shortest. Settings of 0 and 0 give 1 and 1. The last argument below makes the
    // delay grow from one attempt to the next.
    const unsigned shortest =
        static_cast<unsigned>(std::max<long>(1, settings_.retryShortest.count()));
    const unsigned longest =
        static_cast<unsigned>(std::max<long>(shortest, settings_.retryLongest.count()));
    mosquitto_reconnect_delay_set(client_, shortest, longest, true);
    mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::onPublish);
    mosquitto_message_callback_set(client_, &MqttPublisher::onMessage);
    status_ = "connecting to " + settings_.broker.url();
}

// stop() joins the threads first, as they still use the client; after an earlier stop() it returns
// at once.
MqttPublisher::~MqttPublisher() {
    stop();
    if (client_) {
        mosquitto_destroy(client_);
    }
}

void MqttPublisher::start() {
    std::lock_guard lock(mutex_);
    if (connector_.joinable() || stopping_) {
        return;
    }
    connector_ = std::thread([this] { connectLoop(); });
}

// Until the broker is first reached: the library's own reconnecting would
// not say why an attempt failed.
void MqttPublisher::connectLoop() {
    std::chrono::seconds wait = settings_.retryShortest;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        // Cleared before the call and saved right after it, so that an older error or a later call
        // cannot supply the reason shown.
        errno = 0;
        int rc = mosquitto_connect(client_, settings_.broker.host.c_str(), settings_.broker.port,
                                   settings_.keepAliveSeconds);
        int error = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            // A TLS handshake may still be under way (the socket does not
            // block): finish it here, so that its failure is told as any
            // other; the library's own loop would end on it without a word.
            rc = awaitAnswer();
            error = errno;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            {
                // Checking stopping_ and starting the loop happen under one lock. stop() joins
                // this thread before it reads loopStarted_, so it cannot miss a loop started here.
                std::lock_guard lock(mutex_);
                if (!stopping_) {
                    loopStarted_ = mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
                    return;
                }
            }
            // Not under the lock: the library tells the disconnection at
            // once, on this thread, and the telling takes the lock.
            mosquitto_disconnect(client_);
            return;
        }
        std::string why;
        // MOSQ_ERR_ERRNO only says that the system call failed; the real reason, such as a refused
        // connection, is in errno.
        if (rc == MOSQ_ERR_ERRNO && error != 0) {
            why = std::strerror(error);
        } else if (rc == MOSQ_ERR_EAI) {
            why = "host name not found";
        } else {
            why = mosquitto_strerror(rc);
        }
        setStatus(BrokerLink::Unreachable,
                  "broker unreachable: " + settings_.broker.url() + ": " + why);
        std::unique_lock lock(mutex_);
        // stop() notifies changed_, so stopping does not have to sit out the wait. The wait
        // doubles up to the longest: with 1 s and 60 s it runs 1, 2, 4, 8, 16, 32, 60, 60.
        changed_.wait_for(lock, wait, [this] { return stopping_; });
        wait = std::min(wait * 2, settings_.retryLongest);
    }
}

// Runs the library's loop on the connector thread until onConnect() sets answered_. Success means
// only that the connection did not fail: a refusal counts as an answer, and its status has then
// been set by onConnect().
int MqttPublisher::awaitAnswer() {
    {
        std::lock_guard lock(mutex_);
        answered_ = false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings_.keepAliveSeconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (answered_ || stopping_) {
                return MOSQ_ERR_SUCCESS;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Slow, not failed: the library's loop goes on with it.
            return MOSQ_ERR_SUCCESS;
        }
        errno = 0;
        // At most 100 ms at a time, so that stopping_ and the deadline are looked at often.
        const int rc = mosquitto_loop(client_, 100, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            return rc;
        }
    }
}

void MqttPublisher::setStatus(BrokerLink link, const std::string& text, bool keepRefusal) {
    std::string changedTo;
    {
        std::lock_guard lock(mutex_);
        // Set before the early return: when a refusal keeps its text and link, publish() must
        // still see that there is no connection.
        connected_ = link == BrokerLink::Connected;
        if (keepRefusal && refused_) {
            return;
        }
        link_ = link;
        if (text != status_) {
            status_ = text;
            changedTo = text;
        }
    }
    // Called after the lock is released, so the callback may ask for statusText() or link()
    // without a deadlock. A repeated text is not told again, which keeps failing retries with the
    // same reason to a single report.
    if (!changedTo.empty() && events_.stateChanged) {
        events_.stateChanged(link, changedTo);
    }
}

// Runs on the connector thread while awaitAnswer() drives the loop, later on the library's thread.
// It is also called for each reconnection, so refused_ always tells of the latest answer.
void MqttPublisher::onConnect(mosquitto*, void* self, int rc) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    {
        std::lock_guard lock(publisher->mutex_);
        publisher->refused_ = rc != 0;
        publisher->answered_ = true;
    }
    if (rc != 0) {
        publisher->setStatus(BrokerLink::Refused, connectRefusalText(rc));
        return;
    }
    // A clean session forgets subscriptions: each connection makes them again.
    for (const std::string& topic : publisher->settings_.subscriptions) {
        mosquitto_subscribe(publisher->client_, nullptr, topic.c_str(), 1);
    }
    // connected_ has to be true before the connected event, or a publish() made from that callback
    // would be turned away with -1.
    publisher->setStatus(BrokerLink::Connected,
                         "connected to " + publisher->settings_.broker.url());
    if (publisher->events_.connected) {
        publisher->events_.connected();
    }
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (rc == 0) {  // our own disconnect
        publisher->setStatus(BrokerLink::Disconnected, "disconnected");
        return;
    }
    // A refusal is followed by the broker closing the connection: the
    // refusal is what the user needs to read.
    publisher->setStatus(
        BrokerLink::Lost,
        "connection to " + publisher->settings_.broker.url() + " lost; trying again", true);
}

void MqttPublisher::onPublish(mosquitto*, void* self, int mid) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    {
        std::lock_guard lock(publisher->mutex_);
        // The acknowledgement may come before publish() has told the id.
        if (publisher->stopping_) {
            // stop() waits for the id of its last message in this set. Ids of earlier messages may
            // land here too and do no harm, as it looks for its own.
            publisher->ackedWhileStopping_.insert(mid);
            publisher->changed_.notify_all();
        }
    }
    if (publisher->events_.acknowledged) {
        publisher->events_.acknowledged(mid);
    }
}

void MqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (publisher->events_.message && message->topic) {
        const char* bytes = static_cast<const char*>(message->payload);
        // An empty message may come with a null payload and becomes an empty string. The length is
        // passed along, so zero bytes inside a payload are kept.
        publisher->events_.message(
            message->topic, std::string(bytes ? bytes : "", bytes ? message->payloadlen : 0));
    }
}

// Returns the id that the acknowledged event will carry, or -1 when the message was not taken: no
// connection, stopping, or an error from the library. An id means taken, not delivered.
int MqttPublisher::publish(const std::string& topic, const std::string& payload, bool retain) {
    // Held across the call, so that nothing goes out after the last words.
    std::lock_guard publishing(publishMutex_);
    {
        // mutex_ is released before the library is called, because the callbacks take it. The
        // connection may drop in between; the library's return code then decides.
        std::lock_guard lock(mutex_);
        if (!connected_ || stopping_) {
            return -1;
        }
    }
    int mid = -1;
    const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

bool MqttPublisher::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

BrokerLink MqttPublisher::link() const {
    std::lock_guard lock(mutex_);
    return link_;
}

std::string MqttPublisher::statusText() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The order matters: refuse new messages, end the connector, send the last words, disconnect, then
// end the loop. The last words are optional and may hold things up for `wait` at most.
void MqttPublisher::stop(const std::optional<std::pair<std::string, std::string>>& lastWords,
                         std::chrono::milliseconds wait) {
    {
        // Waits for a publish() under way to finish; the ones after it see stopping_ and return
        // -1.
        std::lock_guard publishing(publishMutex_);
        std::lock_guard lock(mutex_);
        if (stopped_ || !client_) {
            return;
        }
        stopping_ = true;
    }
    changed_.notify_all();
    if (connector_.joinable()) {
        connector_.join();
    }
    if (lastWords && connected()) {
        int mid = -1;
        // Goes straight to the library, since publish() refuses everything once stopping_ is set.
        if (mosquitto_publish(client_, &mid, lastWords->first.c_str(),
                              static_cast<int>(lastWords->second.size()), lastWords->second.data(),
                              1, true) == MOSQ_ERR_SUCCESS) {
            std::unique_lock lock(mutex_);
            // The acknowledgement may arrive before this wait begins; the set remembers it, so the
            // condition holds at once and no wake-up is missed.
            changed_.wait_for(lock, wait, [&] { return ackedWhileStopping_.count(mid) > 0; });
        }
    }
    bool loop = false;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        loop = loopStarted_;
    }
    // Disconnecting comes first because it makes the library's loop end. mosquitto_loop_stop()
    // without force joins that thread and would otherwise wait for it without end. No lock is held
    // here, as onDisconnect() takes mutex_.
    mosquitto_disconnect(client_);
    if (loop) {
        mosquitto_loop_stop(client_, false);
    }
    std::lock_guard lock(mutex_);
    connected_ = false;
}
