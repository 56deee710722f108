/*
 * Holds a command's event back until polls made after the command supply its second set of
 * readings, then hands it to a pool thread that writes the trail. Answered polls land in a short
 * in-memory queue, from which the means before and after a command are both computed. Polls and a
 * single-shot timer drive the same check, so an event leaves once it has waited its span and has a
 * reading, or when its longest wait runs out. A recorder, if given, is used up to the destructor
 * and must outlive this object.
 */
#include "devices/ConfigurationEvents.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include "keeping/HistoryRecorder.h"
#include "recording/DeviceJournals.h"
#include "recording/ReadingAverage.h"
#include "session/Session.h"

namespace {

// How long the readings after a command may wait for a first poll of a
// device that is slow to be polled again.
constexpr std::chrono::seconds kLongestWaitAfter(15);

}  // namespace

ConfigurationEvents::ConfigurationEvents(Session& session, HistoryRecorder* recorder,
                                         std::chrono::milliseconds span)
    : session_(session), recorder_(recorder), span_(span), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { writeDue(); });
    connect(&session_.line(), &QueuedLine::polled, this,
            [this](const PollReport& report) { onPolled(report); });
}

ConfigurationEvents::~ConfigurationEvents() {
    // What was waiting for its readings after is kept with what there is.
    for (const Pending& pending : pending_) {
        DeviceEvent event = pending.event;
        event.after = readingsOf(pending.after, pending.since);
        write(event, pending.key, pending.device, pending.after);
    }
}

std::optional<uint16_t> ConfigurationEvents::serialOf(PolledDevice device) const {
    const DeviceList::Entry* entry = session_.deviceList().find(device);
    return entry ? entry->serialNumber : std::nullopt;
}

std::optional<ReadingMean> ConfigurationEvents::recentReadings(PolledDevice device) const {
    return readingsOf(device, Clock::now() - span_);
}

std::optional<ReadingMean> ConfigurationEvents::readingsOf(PolledDevice device,
                                                           Clock::time_point since) const {
    ReadingAverage average;
    for (const Reading& reading : recent_) {
        if (reading.at >= since && reading.device == device) {
            average.add(reading.pressure, reading.temperature);
        }
    }
    if (average.empty()) {
        return std::nullopt;
    }
    return average.mean();
}

void ConfigurationEvents::recordAfterPolls(DeviceEvent event, PolledDevice device,
                                           PolledDevice after) {
    if (!recorder_ || !recorder_->journals()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // Taken now: once the device has moved, its old place holds no key.
    std::string key = recorder_->keyOf(device, event.serial);
    // With the default span of 3 s, a command at 0 s is due at 3 s and waits until 18 s at the
    // latest.
    pending_.push_back({std::move(event), device, after, std::move(key), now, now + span_,
                        now + span_ + kLongestWaitAfter});
    // A running timer is left alone: it was set for an earlier event, and writeDue() sets it anew
    // for whatever still waits.
    if (!timer_->isActive()) {
        timer_->start(span_);
    }
}

void ConfigurationEvents::recordNow(const DeviceEvent& event, PolledDevice device) {
    if (recorder_ && recorder_->journals()) {
        write(event, recorder_->keyOf(device, event.serial), device, device);
    }
}

void ConfigurationEvents::onPolled(const PollReport& report) {
    const Clock::time_point now = Clock::now();
    if (report.reading.event.outcome == LineOutcome::Answered) {
        recent_.push_back(
            {now, report.device, report.reading.pressure, report.reading.temperature});
    }
    // Kept as long as a pending event may still look back at them.
    Clock::time_point keepFrom = now - span_;
    // With a 3 s span, at 10 s the queue would start at 7 s, but an event pending since 5 s moves
    // that back to 5 s.
    for (const Pending& pending : pending_) {
        keepFrom = std::min(keepFrom, pending.since);
    }
    // Readings are queued in time order, so trimming can stop at the first one young enough.
    while (!recent_.empty() && recent_.front().at < keepFrom) {
        recent_.pop_front();
    }
    writeDue();
}

void ConfigurationEvents::writeDue() {
    const Clock::time_point now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        std::optional<ReadingMean> after = readingsOf(it->after, it->since);
        // For a command at 0 s with a 3 s span: polls at 1 s and 2 s let it go at 3 s, a first
        // poll at 7 s lets it go then, and with none it goes at 18 s without readings.
        if (now >= it->due && (after || now >= it->latest)) {
            DeviceEvent event = std::move(it->event);
            event.after = after;
            write(event, it->key, it->device, it->after);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (!pending_.empty()) {
        Clock::time_point next = pending_.front().latest;
        for (const Pending& pending : pending_) {
            // An event past its due time lacks only a reading, which onPolled() reacts to by
            // itself, so the timer need wake only at its latest time.
            next = std::min(next, now < pending.due ? pending.due : pending.latest);
        }
        // Rounded up, since a timer set a fraction of a millisecond short would find nothing due
        // yet.
        timer_->start(std::chrono::ceil<std::chrono::milliseconds>(
            std::max(next - now, Clock::duration::zero())));
    }
}

void ConfigurationEvents::write(const DeviceEvent& event, const std::string& key,
                                PolledDevice device, PolledDevice after) {
    if (!recorder_ || !recorder_->journals()) {
        return;
    }
    // The job works on copies alone, so it needs neither this object nor the recorder when it
    // runs.
    const std::string folder = recorder_->journals()->folder();
    // A serial number's key goes with the device wherever it answers.
    const std::string keyAfter =
        event.serial || after == device ? key : recorder_->keyOf(after, event.serial);
    // Synced to the disk: off the main thread.
    QThreadPool::globalInstance()->start([folder, key, keyAfter, event] {
        // The trails are merged only after the event is in the old one, so the event moves along
        // with the rest.
        if (!appendDeviceEvent(folder, key, event)) {
            return;
        }
        if (keyAfter != key) {
            (void)mergeDeviceEvents(folder, key, keyAfter);
        }
    });
}
