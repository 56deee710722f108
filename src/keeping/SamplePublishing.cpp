/*
 * Carries the window's journaled samples to an MQTT broker. apply() stops whatever runs, then
 * builds a sender and a publisher from the settings. From then on a journal write wakes the
 * sender, the sender publishes through the publisher, and the publisher's acknowledgements go back
 * to the sender. The two call each other from their callbacks, so they are made together in
 * apply() and let go together in stop(). The settings and the keys journaled so far stay through a
 * stop and serve the next start.
 */
#include "keeping/SamplePublishing.h"

#include <QMetaObject>
#include <QPointer>
#include <QSysInfo>

#include <set>

#include "keeping/HistoryRecorder.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/SampleSender.h"
#include "recording/DeviceJournals.h"

namespace {

// The name becomes a topic level and part of the client id, so a machine without one gets "window"
// in place of an empty string.
std::string hostLevel() {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? std::string("window") : name.toStdString();
}

}  // namespace

SamplePublishing::SamplePublishing(HistoryRecorder& recorder, QObject* parent)
    : QObject(parent), recorder_(recorder) {
    // Connected for the object's whole life, so keys are gathered in added_ even while publishing
    // is off.
    connect(&recorder_, &HistoryRecorder::journaled, this, &SamplePublishing::journaled);
    // The backlog moves with every sample: told once a second, not per sample.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &SamplePublishing::changed);
}

SamplePublishing::~SamplePublishing() {
    stop();
}

void SamplePublishing::apply(const PublishingSettings& settings) {
    // Equal settings change nothing while the publisher runs or while they say off. Equal settings
    // that are on but have no publisher go through again, so a failed setup can be retried by
    // applying it once more.
    if (settings == settings_ && (active() || !settings.enabled)) {
        return;
    }
    stop();
    // Kept before anything can fail, so enabled() tells the user's choice even when the setup
    // below gives up.
    settings_ = settings;
    DeviceJournals* journals = recorder_.journals();
    if (!settings.enabled || !journals) {
        emit changed();
        return;
    }
    std::string error;
    const std::optional<BrokerAddress> broker = parseBrokerUrl(settings.url.toStdString(), error);
    if (!broker) {
        setupFailed(error);
        return;
    }
    const std::string host = hostLevel();
    // A level of the window's own below the host's: a collector on this PC
    // publishes under <prefix>/<host>/, and neither may overwrite the other's
    // status or samples.
    const CollectorTopics topics(settings.topicPrefix.toStdString() + "/" + topicLevel(host),
                                 "window");
    statusTopic_ = topics.status();
    MqttSettings mqtt;
    mqtt.broker = *broker;
    // Not the collector's id: both may run on one host.
    mqtt.clientId = "vorn-window-" + host;
    mqtt.user = settings.user.toStdString();
    mqtt.passwordFile = settings.passwordFile.toStdString();
    mqtt.caFile = settings.caFile.toStdString();
    mqtt.willTopic = statusTopic_;

    SampleSender::Options sending;
    sending.folder = journals->folder();
    // publisher_ is still null here. The callback looks it up at each call, and the sender is
    // started only after the publisher has been made.
    sender_ = std::make_unique<SampleSender>(
        sending, topics, [this](const std::string& topic, const std::string& payload) {
            return publisher_->publish(topic, payload, false);
        });

    // The events come on the library's thread.
    QPointer<SamplePublishing> self(this);
    MqttPublisher::Events events;
    events.acknowledged = [this](int id) { sender_->acknowledged(id); };
    // The status goes out before the sender is told of the connection, so "online" is handed over
    // ahead of the samples this connection releases.
    events.connected = [this] {
        publisher_->publish(statusTopic_, "online", true);
        sender_->setConnected(true);
    };
    // The sender hears of a broken link at once, on the library's thread; only the signal is
    // queued over to this object's thread.
    events.stateChanged = [this, self](BrokerLink link, const std::string&) {
        if (link != BrokerLink::Connected) {
            sender_->setConnected(false);
        }
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) {
                    emit self->changed();
                }
            },
            Qt::QueuedConnection);
    };
    // A failed setup drops the sender too, so active() stays false and statusText() falls back to
    // the error's words.
    try {
        publisher_ = std::make_unique<MqttPublisher>(mqtt, std::move(events));
    } catch (const MqttSetupError& e) {
        sender_.reset();
        setupFailed(e.what());
        return;
    }
    // The new sender knows no devices. journaled() returns early for a key whose model is
    // unchanged, so without this loop the keys from before the start would not reach it.
    for (const auto& [key, model] : added_) {
        sender_->addDevice({key, model});
    }
    // On the journals' thread. A journal's first sample of a run comes before
    // the recorder knows the journal is ours: its key is taken from here.
    auto seen = std::make_shared<std::set<std::string>>();
    // The callback holds a bare pointer to the sender, which is why stop() takes the callback away
    // before the sender goes. `seen` is made anew at each start, so a key is passed to journaled()
    // once per start and later writes only wake the sender.
    journals->setWritten([this, sender = sender_.get(), seen](const std::string& key) {
        sender->wake(key);
        if (seen->insert(key).second) {
            QMetaObject::invokeMethod(
                this, [this, key] { journaled(QString::fromStdString(key)); },
                Qt::QueuedConnection);
        }
    });
    // The sender starts first, so it is already running when the publisher reports a connection.
    sender_->start();
    publisher_->start();
    tick_.start();
    emit changed();
}

void SamplePublishing::setupFailed(const std::string& why) {
    setupError_ = why;
    emit changed();
}

// Can be called at any time: without a publisher it only clears the error and the timer. Otherwise
// the order matters: the journals let go of the sender, the sender is told the link is gone, the
// publisher ends with "offline" as its last status, and both are destroyed only after both have
// been stopped.
void SamplePublishing::stop() {
    setupError_.clear();
    tick_.stop();
    if (!publisher_) {
        return;
    }
    if (DeviceJournals* journals = recorder_.journals()) {
        journals->setWritten({});
    }
    sender_->setConnected(false);
    publisher_->stop(std::make_pair(statusTopic_, std::string("offline")));
    sender_->stop();
    publisher_.reset();
    sender_.reset();
}

BrokerLink SamplePublishing::link() const {
    return publisher_ ? publisher_->link() : BrokerLink::Unreachable;
}

size_t SamplePublishing::backlog() const {
    return sender_ ? sender_->backlog() : 0;
}

QString SamplePublishing::statusText() const {
    if (publisher_) {
        return QString::fromStdString(publisher_->statusText());
    }
    return QString::fromStdString(setupError_);
}

// try_emplace leaves an existing entry alone, so the old model can still be compared. A key first
// seen without a model is added so; when the recorder learns the model, the two differ and the
// sender is told again.
void SamplePublishing::journaled(const QString& key) {
    const std::string k = key.toStdString();
    const std::optional<uint16_t> model = recorder_.modelOf(k);
    const auto [at, added] = added_.try_emplace(k, model);
    if (!added && at->second == model) {
        return;
    }
    at->second = model;
    if (sender_) {
        sender_->addDevice({k, model});
    }
}
