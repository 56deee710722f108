#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <set>
#include <string>

#include "settings/StoredPublishing.h"

class HistoryRecorder;
class MqttPublisher;
class SampleSender;

// The window's MQTT publishing: every device's samples go out from its
// journal, as vorn-collector sends them (the same publisher, sender,
// topics and payloads), under <prefix>/<host name>/window/. Nothing connects while
// it is off, nor without journals. Main thread.
class SamplePublishing : public QObject {
    Q_OBJECT
  public:
    explicit SamplePublishing(HistoryRecorder& recorder, QObject* parent = nullptr);
    ~SamplePublishing() override;  // stop()

    // Starts, starts again with new settings, or stops. A setting that
    // cannot work (an unreadable password file) leaves it off, told by
    // stateChanged.
    void apply(const PublishingSettings& settings);
    void stop();
    bool active() const { return publisher_ != nullptr; }
    // The connection's state in one line; empty while off.
    QString statusText() const;

  signals:
    void stateChanged(const QString& line);

  private:
    void journaled(const QString& key);

    HistoryRecorder& recorder_;
    PublishingSettings settings_;
    std::string statusTopic_;
    std::unique_ptr<MqttPublisher> publisher_;
    std::unique_ptr<SampleSender> sender_;
    std::set<std::string> added_;
};
