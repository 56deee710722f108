#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collector/CollectorConfig.h"
#include "line/IdentityWatch.h"
#include "line/LineOwner.h"
#include "line/PortReopener.h"
#include "mqtt/HomeAssistantDiscovery.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/SamplePayload.h"
#include "mqtt/SampleSender.h"
#include "mqtt/Topics.h"
#include "recording/DeviceJournals.h"
#include "recording/DeviceKeys.h"

// The configuration with its defaults filled in: the journal folder, the
// collector's name (the host name) and the client id.
CollectorConfig completedConfig(CollectorConfig config);

// One polled device of a line.
struct CollectedDevice {
    uint8_t address = 0;
    std::optional<uint16_t> serial;  // read at start, and again (IdentityWatch)
    std::optional<uint16_t> model;
    std::string key;                // journalKey(serial, address), or a distinct one
    std::optional<bool> available;  // last told; nothing before the first poll
    bool recorded = true;           // false: another process keeps its journal
};

class Collector;

// One line: the owner of its port polls its devices; each poll becomes a
// sample in the device's journal, and the sender is woken. A device's
// identity is read again when it answers after being unknown and after the
// port is opened anew; its polls meanwhile are held, so that a device
// swapped while the port was away never has a sample under the other's key.
class LineCollector : public LineEvents {
  public:
    // `index`: the line's place in the configuration, which decides who
    // keeps a key that two lines' devices ask for.
    LineCollector(Collector& collector, size_t index, LineConfig config,
                  std::chrono::milliseconds period);
    ~LineCollector();

    // Opens the port and hands the owner the search (search = at-start),
    // the identity reads and then the polling; returns at once. False when
    // the port cannot be opened now; tick() tries again.
    bool start();
    // Once a second from the main thread: a lost or unopened port again.
    void tick();
    void stop();

    const LineConfig& config() const { return config_; }
    // Copies, for the retained availability after a reconnect.
    std::vector<CollectedDevice> devices() const;

    void polled(const PollReport& report) override;
    void portLost(const SerialPortPtr& port) override;

  private:
    // What an open, or a look for the lost port, came to.
    struct Opening {
        PortReopener::Look look;
        std::optional<SerialPortError> error;  // a first open's failure
        std::optional<PortReopener> reopener;  // made by a first open that worked
    };

    bool openPort();
    // The open or look under way, begun if none is: its result once done.
    std::optional<Opening> opened();
    std::vector<uint8_t> search(LineAccess& line);
    std::vector<CollectedDevice> readIdentities(LineAccess& line,
                                                const std::vector<uint8_t>& addresses);
    // The identity of the device at `address` again, and what it changes.
    void readIdentityAgain(LineAccess& line, uint8_t address);
    // A serial number read: a new one starts the device's own recording.
    void identified(uint8_t address, std::optional<uint16_t> model, std::optional<uint16_t> serial);
    // A poll into the device's journal, and its availability.
    void take(const PollReport& report);
    // A port_lost sample for each device once a period while the port is away.
    void recordPortAway();

    Collector& collector_;
    size_t index_;
    LineConfig config_;
    std::chrono::milliseconds period_;
    LineOwner owner_;
    SerialPortPtr port_;
    std::optional<PortReopener> reopener_;
    // After reopener_, so that it is waited for before that goes. A network
    // line's opens run on a thread of their own: a gateway that never answers
    // a connect would hold the other lines' ticks for its whole limit.
    std::future<Opening> opening_;
    bool starting_ = false;  // the search and identity reads are handed to the owner
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    bool openFailureTold_ = false;
    // When the next port_lost samples are due; none while the port is there.
    std::optional<std::chrono::system_clock::time_point> nextLostSample_;
    mutable std::mutex mutex_;
    std::map<uint8_t, CollectedDevice> devices_;  // under mutex_
    IdentityWatch identities_;                    // under mutex_
    // Polls of a device whose identity is being read, by address; under mutex_.
    std::map<uint8_t, std::vector<PollReport>> held_;
};

// The whole program but its main(): lines, journals, sender, publisher.
class Collector {
  public:
    // Lines of the log, each one line ("vorn-collector: " is added by it).
    using Log = std::function<void(const std::string& line)>;

    // Throws MqttSetupError for a broker setting that cannot work.
    Collector(const CollectorConfig& config, Log log);
    ~Collector();

    void start();
    // Once a second or so, from the main thread.
    void tick();
    // Polls end, journals are written out, "offline" goes out, positions
    // are stored, the connection closes cleanly.
    void stop();

    // For the lines.
    void record(const CollectedDevice& device, const PollReport& report);
    // A sample without values: the device's port was away at `time`.
    void recordPortLost(const CollectedDevice& device, std::chrono::system_clock::time_point time);
    // False when another process writes its journal: then it is neither
    // recorded nor published here.
    bool deviceKnown(const CollectedDevice& device);
    // Another device now answers at `before`'s address: `before` is told
    // offline and no longer announced.
    void deviceReplaced(const CollectedDevice& before);
    void tellAvailability(const CollectedDevice& device);
    void log(const std::string& line) { log_(line); }
    // The key of the device at `address` of line `line`, distinct from every
    // other device's; a clash is logged once.
    std::string keyOf(const std::string& line, uint8_t address, std::optional<uint16_t> serial);
    // Lines claim their devices' keys in the configuration's order, so that
    // a clash gives the same keys at every start, whichever line reads its
    // devices first. awaitTurn() returns when the lines before `line` have
    // claimed theirs (or could not start), or when `stopping` is set.
    void awaitTurn(size_t line, const std::atomic<bool>& stopping);
    void passTurn(size_t line);

  private:
    void onConnected();
    void onMessage(const std::string& topic, const std::string& payload);
    // Home Assistant's sensor configurations of one device, or of all known.
    void announce(const CollectedDevice& device);
    void announceAll();

    CollectorConfig config_;
    Log log_;
    CollectorTopics topics_;
    std::unique_ptr<DeviceJournals> journals_;
    std::unique_ptr<MqttPublisher> publisher_;
    std::unique_ptr<SampleSender> sender_;
    std::vector<std::unique_ptr<LineCollector>> lines_;
    std::mutex knownMutex_;
    std::map<std::string, CollectedDevice> known_;  // by key, under knownMutex_
    DeviceKeys keys_;                               // under knownMutex_
    std::mutex turnMutex_;
    std::condition_variable turnChanged_;
    size_t turn_ = 0;  // lines before it have claimed their keys; under turnMutex_
    bool stopped_ = false;
};
