#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mqtt/MqttPublisher.h"
#include "settings/PublishingSettings.h"

class HistoryRecorder;
class SampleSender;

// The window's MQTT publishing: every device's samples go out from its
// journal, as vorn-collector sends them (the same publisher, sender,
// topics and payloads, the sender told by the journals as each sample is
// written), under <prefix>/<host name>/window/. Nothing connects while
// it is off, nor without journals. Main thread.
class SamplePublishing : public QObject {
    Q_OBJECT
  public:
    explicit SamplePublishing(HistoryRecorder& recorder, QObject* parent = nullptr);
    ~SamplePublishing() override;  // stop()

    // Starts, starts again with new settings, or stops. A setting that
    // cannot work (an unreadable password file) leaves it without a
    // connection, told by detail().
    void apply(const PublishingSettings& settings);
    void stop();
    // Turned on in the settings, whether or not it could start.
    bool enabled() const { return settings_.enabled; }
    bool active() const { return publisher_ != nullptr; }
    // Where the connection stands; Unreachable when it could not start.
    BrokerLink link() const;
    // Samples journaled since it started and not acknowledged yet.
    size_t backlog() const;
    // The connection's state, or why it could not start, in one line (the
    // broker's or the library's own words); empty while off.
    QString statusText() const;

  signals:
    // The link, the backlog or the line may have changed: on each change of
    // the link, and every second while on.
    void changed();

  private:
    void journaled(const QString& key);
    void setupFailed(const std::string& why);

    HistoryRecorder& recorder_;
    PublishingSettings settings_;
    std::string statusTopic_;
    std::unique_ptr<MqttPublisher> publisher_;
    std::unique_ptr<SampleSender> sender_;
    std::map<std::string, std::optional<uint16_t>> added_;  // keys journaled, and their models
    std::string setupError_;
    QTimer tick_;
};
