#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "line/PollSchedule.h"
#include "recording/DeviceKeys.h"
#include "recording/SampleOutcome.h"
#include "sheets/SampleWindow.h"

class CallQueue;
class DeviceJournals;
class DeviceList;
class MeasurementHistory;
class NoticeView;

// Where the window keeps its journals: a folder of one file per device,
// windowJournalFolder() unless a folder is given; none at all when disabled
// (the tests' windows, which must neither read nor write the user's
// recording).
struct JournalLocation {
    bool enabled = true;
    QString path;
};
// Set before the form is made: by the command line (--journal DIR) and by
// the tests. Main thread.
void setJournalLocation(const JournalLocation& location);
JournalLocation currentJournalLocation();

// What a device's poll gave, for its recording.
struct PolledSample {
    uint8_t address = 0;
    uint32_t rate = 0;
    std::optional<uint16_t> serialNumber;
    bool identityRead = false;  // no serial number is coming when none is known
    int64_t utcSeconds = 0;
    float pressure = 0;  // NO_VALUE for none
    float temperature = 0;
    SampleOutcome outcome = SampleOutcome::NotKept;
    std::optional<uint16_t> model;  // published with its samples
    uint16_t milliseconds = 0;      // past utcSeconds
    uint8_t exceptionCode = 0;      // the device's refusal, with SampleOutcome::Exception
};

// Every polled device's recording, each its own: every sample goes to its
// device's journal (keyed by serial number, so it follows the device across
// an address change), and the history the chart shows holds the selected
// device's recording alone, read back from its journal when it is selected.
// The full thirty days of every device live on disk; in memory only the
// shown one. What goes wrong with the journals is told once through the
// notices; the history in memory goes on regardless. Main thread.
class HistoryRecorder : public QObject {
    Q_OBJECT
  public:
    HistoryRecorder(MeasurementHistory& history, NoticeView& notices,
                    const JournalLocation& location = currentJournalLocation());
    ~HistoryRecorder() override;  // what was recorded reaches the disk
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // A poll of a device other than the one shown.
    void devicePolled(const PolledSample& sample);
    // The serial number of the device at this address and rate is known:
    // what its address kept (this run's samples and any earlier run's)
    // joins its serial number's recording, and so does all that follows.
    void identified(uint8_t address, uint32_t rate, uint16_t serialNumber,
                    std::optional<uint16_t> model = std::nullopt);
    // The device now shown: the history empties, and its recording comes back
    // from its journal (historyReplaced), followed by what it records meanwhile.
    void showDevice(std::optional<uint16_t> serialNumber, uint8_t address, uint32_t rate,
                    std::optional<uint16_t> model = std::nullopt);
    // The shown device's sample has just been recorded into the history;
    // its journal keeps the milliseconds past the history's whole second,
    // and the code of an exception reply.
    void sampleRecorded(SampleOutcome outcome, uint16_t milliseconds, uint8_t exceptionCode = 0);
    // Empties the history and the shown device's journal.
    void clear();
    // "Очистить историю": asks first; true when it has cleared.
    bool clearAfterAsking();

    // The devices listed now: a key of one no longer listed is free again.
    void listed(const std::vector<PolledDevice>& devices);

    // Each listed device once, its recording read from its journal when the
    // export gets to it (on the export's thread). Nothing without journals.
    std::vector<DeviceToExport> recordingsOf(const DeviceList& list);

    // The key of a device's journal: journalKey(), unless another listed
    // device holds that one (two devices of one serial number, or of one
    // address at two rates); then a key of its own, said once.
    std::string keyOf(PolledDevice device, std::optional<uint16_t> serialNumber);
    // Null when the journals are disabled.
    DeviceJournals* journals() { return journals_.get(); }
    // The model last told for the device of this journal key, if any.
    std::optional<uint16_t> modelOf(const std::string& key) const;
    // The journal key of the device shown, once one is.
    const std::optional<std::string>& shownKey() const { return shownKey_; }
    // The shown device's recording is still being read.
    bool loading() const { return loading_; }

  signals:
    // The history now holds the shown device's recording.
    void historyReplaced();
    // A sample of the device with this journal key went to its journal (it
    // reaches the file a moment later, on the journals' thread).
    void journaled(const QString& key);

  private:
    struct Held {
        int64_t utc;
        float pressure;
        float temperature;
        SampleOutcome outcome;
        uint16_t milliseconds;
        uint8_t exceptionCode;
    };
    void append(const std::string& key, const Held& sample, uint16_t device, uint8_t address);
    void flushHeld(uint8_t address, uint32_t rate, std::optional<uint16_t> serialNumber,
                   const std::string& key);
    void tellNotices();

    MeasurementHistory& history_;
    NoticeView& notices_;
    // Hands loaded recordings from the journals' thread to this one.
    CallQueue* handOver_;
    std::unique_ptr<DeviceJournals> journals_;
    std::optional<std::string> shownKey_;
    std::set<std::string> toldRepaired_;  // journals said to be repaired
    uint8_t shownAddress_ = 0;
    uint64_t generation_ = 0;  // each showDevice(); a load for an earlier one is dropped
    bool loading_ = false;
    DeviceKeys keys_;
    std::map<std::string, std::optional<uint16_t>> models_;  // by journal key
    // Samples of devices whose serial number is still being read.
    std::map<std::pair<uint8_t, uint32_t>, std::vector<Held>> held_;
};
