/*
 * Writes polled samples to per-device journals and keeps one device's recording in the shared
 * history. Samples that come through devicePolled() may be held until the device's key is settled,
 * while those of the shown device are read back from the history by sampleRecorded(); both end in
 * append(). showDevice() empties the history, has the journal loaded and joins the result with
 * what was recorded meanwhile. A generation counter, raised there and in clear(), lets a load that
 * is out of date be dropped. Without journals only the history is kept.
 */
#include "keeping/HistoryRecorder.h"

#include <QFile>

#include <set>

#include "dialogs/Prompts.h"
#include "keeping/NoticeView.h"
#ifdef VORN_MQTT
#include "mqtt/AckedPositions.h"
#endif
#include "recording/DeviceJournals.h"
#include "recording/MeasurementHistory.h"
#include "session/CallQueue.h"
#include "session/DeviceList.h"
#include "texts/RecordingTexts.h"

namespace {

// Samples of a device kept while its serial number is read, at most; a device
// that does not tell it by then is recorded under its address.
constexpr size_t kHeldAtMost = 120;

// Built on the first call, so it does not depend on the order in which the statics of other files
// are set up.
JournalLocation& location() {
    static JournalLocation place;
    return place;
}

}  // namespace

// A recorder reads its place once, in its constructor, so a change here does not move one that
// already exists.
void setJournalLocation(const JournalLocation& place) {
    location() = place;
}

JournalLocation currentJournalLocation() {
    return location();
}

HistoryRecorder::HistoryRecorder(MeasurementHistory& history, NoticeView& notices,
                                 const JournalLocation& place)
    : history_(history), notices_(notices), handOver_(new CallQueue(this)) {
    // When disabled, journals_ stays null; callers must test it before they reach append() or
    // tellNotices(), which do not.
    if (place.enabled) {
        DeviceJournalsOptions options;
        options.folder = place.path.isEmpty() ? windowJournalFolder()
                                              : QFile::encodeName(place.path).toStdString();
#ifdef VORN_MQTT
        // Works on the chosen folder, so it has to follow the lines that set it.
        options.numberFrom = numberingAboveSent(options.folder);
#endif
        journals_ = std::make_unique<DeviceJournals>(std::move(options));
    }
}

HistoryRecorder::~HistoryRecorder() {
    // Samples still waiting for a serial number go under the address.
    if (journals_) {
        // flushHeld() erases the entry it has written, so taking the first one each time ends the
        // loop.
        while (!held_.empty()) {
            const auto [address, rate] = held_.begin()->first;
            flushHeld(address, rate, std::nullopt, keyOf({address, rate}, std::nullopt));
        }
    }
    // Its thread ends here, while a load it hands over still finds us.
    journals_.reset();
}

// Claims a key for the address and rate, with the serial number if it is known. On a clash the
// claim brings a key other than the plain one, and the user is told under which key the device is
// recorded.
std::string HistoryRecorder::keyOf(PolledDevice device, std::optional<uint16_t> serialNumber) {
    const DeviceKeys::Claim claim = keys_.claim({{}, device.address, device.rate}, serialNumber);
    if (claim.clash) {
        notices_.showNotice(QString::fromStdString(
            "Ключ " + claim.plain + " уже занят датчиком " + std::to_string(claim.holder.address) +
            ": датчик " + std::to_string(device.address) + " записывается как " + claim.key));
    }
    return claim.key;
}

// Address and rate together identify a device here, so one whose rate has changed counts as gone
// and loses its key and its held samples.
void HistoryRecorder::listed(const std::vector<PolledDevice>& devices) {
    std::set<std::pair<uint8_t, uint32_t>> now;
    for (const PolledDevice& d : devices) {
        now.insert({d.address, d.rate});
    }
    // Collected first and released afterwards, so that the owners do not change while the loop
    // walks over them.
    std::vector<DeviceKeys::Owner> gone;
    for (const auto& [owner, key] : keys_.owners()) {
        if (!now.count({owner.address, owner.rate})) {
            gone.push_back(owner);
        }
    }
    for (const DeviceKeys::Owner& owner : gone) {
        keys_.release(owner);
    }
    // What a removed device kept is dropped: another device may take its address.
    std::erase_if(held_, [&](const auto& held) { return !now.count(held.first); });
}

void HistoryRecorder::append(const std::string& key, const Held& sample, uint16_t device,
                             uint8_t address) {
    journals_->append(key, sample.utc, sample.pressure, sample.temperature, device, address,
                      sample.milliseconds, sample.outcome, sample.exceptionCode);
    // Another process's journal is not published from here either.
    if (journals_->ours(key)) {
        emit journaled(QString::fromStdString(key));
    }
}

// Writes the held samples in the order they were polled, with device number 0 when the serial
// number is unknown. Does nothing when none wait, so callers need not ask first.
void HistoryRecorder::flushHeld(uint8_t address, uint32_t rate,
                                std::optional<uint16_t> serialNumber, const std::string& key) {
    const auto held = held_.find({address, rate});
    if (held == held_.end()) {
        return;
    }
    for (const Held& h : held->second) {
        append(key, h, serialNumber.value_or(0), address);
    }
    held_.erase(held);
}

void HistoryRecorder::devicePolled(const PolledSample& sample) {
    if (!journals_) {
        return;
    }
    const Held h{sample.utcSeconds, sample.pressure,     sample.temperature,
                 sample.outcome,    sample.milliseconds, sample.exceptionCode};
    if (!sample.serialNumber && !sample.identityRead) {
        std::vector<Held>& waiting = held_[{sample.address, sample.rate}];
        // With 120 samples waiting, the 121st is not held: the 120 are written under the key
        // claimed without a serial number, and it follows them. Their entry is then gone, so a
        // 122nd still without an identity starts a new wait.
        if (waiting.size() < kHeldAtMost) {
            waiting.push_back(h);
            return;
        }
    }
    const std::string key = keyOf({sample.address, sample.rate}, sample.serialNumber);
    if (sample.model) {
        models_[key] = sample.model;
    }
    // The held samples are older than this one and must go first to keep the journal in order of
    // polling.
    flushHeld(sample.address, sample.rate, sample.serialNumber, key);
    append(key, h, sample.serialNumber.value_or(0), sample.address);
    tellNotices();
}

void HistoryRecorder::identified(uint8_t address, uint32_t rate, uint16_t serialNumber,
                                 std::optional<uint16_t> model) {
    if (!journals_) {
        return;
    }
    // What it kept under its address is under the key it had until now.
    const std::string from = keyOf({address, rate}, std::nullopt);
    const std::string key = keyOf({address, rate}, serialNumber);
    if (model) {
        models_[key] = model;
    }
    // Merging comes before flushing because what was written under the old key is older than what
    // is still held. After 126 samples without an identity, 121 are in the journal and 5 are held:
    // the merge brings the 121, then the flush adds the 5.
    journals_->merge(from, key, serialNumber);
    flushHeld(address, rate, serialNumber, key);
    // What the merge brings is the serial number's to publish.
    if (journals_->ours(key)) {
        emit journaled(QString::fromStdString(key));
    }
    tellNotices();
}

void HistoryRecorder::showDevice(std::optional<uint16_t> serialNumber, uint8_t address,
                                 uint32_t rate, std::optional<uint16_t> model) {
    // Stored even when the key turns out unchanged, because sampleRecorded() writes it with every
    // later sample.
    shownAddress_ = address;
    const std::string key = keyOf({address, rate}, serialNumber);
    if (model) {
        models_[key] = model;
    }
    if (journals_) {
        // Its polls while its serial number was read belong before the load.
        flushHeld(address, rate, serialNumber, key);
    }
    // Shown again (a new address, a changed setting): the history has it all.
    if (shownKey_ == key) {
        // The generation stays as it is too, so a load still under way for this key is accepted.
        return;
    }
    shownKey_ = key;
    history_.clear();
    // Each load carries the number current at its start. If one device is shown as 1 and another
    // as 2 before the first load arrives, 1 no longer matches and its samples do not land in the
    // second device's history.
    const uint64_t generation = ++generation_;
    if (!journals_) {
        emit historyReplaced();
        return;
    }
    loading_ = true;
    // The journal holds every sample appended before this, and the history
    // records those that follow: together, the device's whole recording.
    journals_->load(*shownKey_, [this, generation](std::unique_ptr<MeasurementHistory> loaded,
                                                   RecoveryReport report) {
        std::shared_ptr<MeasurementHistory> recording(std::move(loaded));
        // The callback only queues the work; the history, the notices and the signal are touched
        // when the queue runs it. The shared pointer keeps this lambda copyable, which a captured
        // unique_ptr would not.
        handOver_->push([this, generation, recording, key = *shownKey_,
                         repaired = report.header == RecoveryReport::HeaderState::Damaged ||
                                    report.damaged > 0] {
            if (generation != generation_) {
                return;
            }
            loading_ = false;
            if (recording) {
                // The loaded samples come first, those recorded since the history was emptied go
                // behind them, and the whole then takes the history's place. When nothing was
                // loaded, the history keeps the new samples alone.
                recording->appendFrom(history_);
                history_.swapSamples(*recording);
            }
            // A damaged record stays until the ring writes over it: said at
            // the first selection, not at each.
            if (repaired && toldRepaired_.insert(key).second) {
                notices_.showNotice(QStringLiteral("Журнал восстановлен"));
            }
            tellNotices();
            emit historyReplaced();
        });
    });
}

void HistoryRecorder::sampleRecorded(SampleOutcome outcome, uint16_t milliseconds,
                                     uint8_t exceptionCode) {
    // An empty history has no newest sample to read back, so its size is checked before
    // newestIndex() is used.
    if (!journals_ || !shownKey_ || history_.size() == 0) {
        return;
    }
    const size_t i = history_.newestIndex();
    append(*shownKey_,
           {history_.utcSeconds(i), history_.pressure(i), history_.temperature(i), outcome,
            milliseconds, exceptionCode},
           history_.deviceNumber(i), shownAddress_);
    tellNotices();
}

void HistoryRecorder::tellNotices() {
    // Both loops run until the journals have nothing more to tell, so several notices from one
    // step are all shown.
    while (const std::optional<JournalNotice> notice = journals_->takeNotice()) {
        notices_.showNotice(QString::fromStdString(JournalNoticeText(*notice)));
    }
    while (const std::optional<std::string> key = journals_->takeHeldElsewhere()) {
        notices_.showNotice(
            QString::fromStdString("Журнал " + *key + " ведёт другая программа: здесь не пишется"));
    }
}

void HistoryRecorder::clear() {
    // A recording still being read would bring back what is cleared.
    ++generation_;
    loading_ = false;
    history_.clear();
    // Only the shown device's journal is cleared; with no device shown there is no key, and just
    // the history is emptied.
    if (journals_ && shownKey_) {
        journals_->clear(*shownKey_);
    }
}

bool HistoryRecorder::clearAfterAsking() {
    if (prompts().message("Вы точно хотите очистить историю измерений?", "Датчик Ворн",
                          PromptIcon::None, PromptButtons::YesNo) != PromptAnswer::Yes) {
        return false;
    }
    clear();
    return true;
}

// Lists what can be exported without reading any samples; each device's load does that when it is
// called. Without journals the list is empty.
std::vector<DeviceToExport> HistoryRecorder::recordingsOf(const DeviceList& list) {
    std::vector<DeviceToExport> devices;
    if (!journals_) {
        return devices;
    }
    std::set<std::string> keys;
    for (size_t i = 0; i < list.size(); ++i) {
        const DeviceList::Entry& entry = list.entry(i);
        const std::string key = keyOf({entry.address, entry.rate}, entry.serialNumber);
        // Entries that come to the same key share one journal, so only the first is taken and the
        // recording is not exported twice.
        if (!keys.insert(key).second) {
            continue;
        }
        DeviceToExport device;
        device.address = entry.address;
        device.serialNumber = entry.serialNumber;
        device.model = entry.model.value_or(0);
        // Holds the journals by plain pointer, so it may be called only while this recorder lives.
        // It returns false when no sample is there after loading.
        device.load = [journals = journals_.get(), key](MeasurementHistory& into) {
            journals->loadInto(key, into);
            return into.size() > 0;
        };
        devices.push_back(std::move(device));
    }
    return devices;
}

// Knows a model only if a poll, an identification or a selection has brought one for this key;
// otherwise the result is empty.
std::optional<uint16_t> HistoryRecorder::modelOf(const std::string& key) const {
    const auto found = models_.find(key);
    return found == models_.end() ? std::nullopt : found->second;
}
