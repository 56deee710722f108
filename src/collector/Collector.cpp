/*
 * Polls the devices of several lines, keeps each poll as a sample in the device's journal and
 * publishes through an MQTT broker. Each line's owner runs the search and identity reads on its
 * own thread, while the main thread's tick opens ports and brings lost ones back. A poll passes
 * from polled() through take() to record(), and a written journal wakes the sender. A line's
 * devices are shared under its own mutex, the keys and known devices under the collector's.
 * Stopping goes from the lines to the journals, the publisher and the sender, so that each is
 * still there for the one before it.
 */
#include "collector/Collector.h"

#include <unistd.h>
#include <algorithm>
#include <cstring>

#include "collector/DiscoveryWords.h"
#include "link/DeviceIdentity.h"
#include "link/LineAddress.h"
#include "link/QuickSearch.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "recording/LocalTime.h"

namespace {

std::string hostName() {
    // Zeroed, and one byte is kept back from gethostname(), so a name that is cut short still ends
    // in a null.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "collector";
    }
    return name;
}

// Why a port would not open, in the log's words.
std::string openFailureWords(const SerialPortError& e) {
    std::string text = e.what();
    switch (e.reason()) {
        case OpenFailure::None:
            break;
        case OpenFailure::NoAccess:
            text += ": no access (add the user to the group dialout)";
            break;
        case OpenFailure::Busy:
            text += ": held by another program";
            break;
        case OpenFailure::NoSuchPort:
            text += ": no such port";
            break;
        case OpenFailure::NotAPort:
            text += ": not a serial port";
            break;
        case OpenFailure::Other:
            text += ": system error";
            break;
    }
    // Zero means that no system error came with the failure; strerror(0) would add words of
    // success to a failure line.
    if (e.systemError() != 0) {
        text += std::string(" (") + std::strerror(e.systemError()) + ")";
    }
    return text;
}

std::string journalNoticeWords(const JournalNotice& notice) {
    switch (notice.kind) {
        case JournalNotice::Kind::Failing:
            return std::string("cannot be written (") + std::strerror(notice.error) + ")";
        case JournalNotice::Kind::Resumed:
            return "written again";
        case JournalNotice::Kind::SetAside:
            return "a file of another format set aside as " + notice.fileName;
    }
    // The three kinds above all return; this only gives the function a value on its last path.
    return {};
}

}  // namespace

// The order matters: the client id is built from the name, so the name must be settled first. With
// neither set, a host called attic gives the name attic and the client id vorn-collector-attic.
CollectorConfig completedConfig(CollectorConfig config) {
    if (config.journal.empty()) {
        // Not the window's: each keeps its own acknowledged positions.
        config.journal = journalFolderOf("vorn-collector");
    }
    if (config.name.empty()) {
        config.name = hostName();
    }
    if (config.clientId.empty()) {
        config.clientId = "vorn-collector-" + config.name;
    }
    return config;
}

// The line begins without a port. openPort() hands one to the owner later, and start() hands over
// the search and the polling.
LineCollector::LineCollector(Collector& collector, size_t index, LineConfig config,
                             std::chrono::milliseconds period)
    : collector_(collector),
      index_(index),
      config_(std::move(config)),
      period_(period),
      owner_(*this, period) {}

// Stopping here comes before any member goes: mutex_, devices_ and held_ are declared after owner_
// and are therefore destroyed before it, yet the owner's commands use them.
LineCollector::~LineCollector() {
    stop();
}

// False means either that the open is still under way or that it failed. Only a failure is logged,
// and only the first of a row: the flag silences the retries each second until a success logs
// "open" and clears it.
bool LineCollector::openPort() {
    std::optional<Opening> done = opened();
    if (!done) {
        return false;
    }
    if (done->error) {
        if (!openFailureTold_) {
            collector_.log("[line " + config_.name + "] " + config_.port + ": " +
                           openFailureWords(*done->error) + "; trying again every second");
            openFailureTold_ = true;
        }
        return false;
    }
    if (openFailureTold_) {
        collector_.log("[line " + config_.name + "] " + config_.port + ": open");
        openFailureTold_ = false;
    }
    port_ = std::move(done->look.port);
    // Kept from the first open that worked; from then on opened() looks for this same adapter
    // instead of opening by the configured name.
    reopener_ = std::move(done->reopener);
    owner_.setPort(port_);
    return true;
}

std::optional<LineCollector::Opening> LineCollector::opened() {
    // A valid future is an attempt whose result nobody has taken yet, so at most one open or look
    // exists at a time.
    if (!opening_.valid()) {
        // A local port opens at once, here, when asked for.
        const auto policy =
            IsNetworkAddress(config_.port) ? std::launch::async : std::launch::deferred;
        if (reopener_) {
            // The look works on reopener_ itself, through a pointer, whereas a first open below
            // captures copies and touches no member.
            opening_ = std::async(policy, [reopener = &*reopener_] {
                return Opening{reopener->lookAgain(), std::nullopt, std::nullopt};
            });
        } else {
            // Data bits are fixed at 8; the other settings come from the line's configuration.
            const LineSettings line{config_.baud, 8, config_.parity, config_.stopBits,
                                    config_.echo};
            opening_ = std::async(policy, [port = config_.port, line] {
                Opening opening;
                try {
                    opening.look.port = OpenSerialPort(port, line);
                    opening.look.state = PortReopener::State::Open;
                    opening.look.path = port;
                    // Taken while the device node is there, to know the
                    // adapter when it is back.
                    opening.reopener.emplace(port, line);
                } catch (const SerialPortError& e) {
                    // Carried in the result instead of being thrown, so that openPort() can put
                    // the reason into words.
                    opening.error = e;
                }
                return opening;
            });
        }
    }
    // A deferred open reports `deferred` here, not `timeout`, so a local port falls through and is
    // opened inside get() in this very call. A network open still connecting reports `timeout`,
    // and the caller comes back at a later tick.
    if (opening_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        return std::nullopt;
    }
    // get() leaves opening_ invalid, which is what lets the next call begin a new attempt.
    return opening_.get();
}

// On the owner's thread. Ends after the transaction under way once the
// collector stops: a search at 1200 bit/s takes minutes.
std::vector<uint8_t> LineCollector::search(LineAccess& line) {
    std::vector<uint8_t> addresses;
    QuickSearch(
        *line.port(), QuickSearchOptions{}, [this] { return stopping_.load(); },
        [&addresses](const QuickSearchStep& step) {
            if (step.probe.outcome == ProbeResult::Outcome::Identified) {
                addresses.push_back(step.address);
            }
            return true;
        });
    // A stopped search is incomplete, so its count is not logged.
    if (stopping_) {
        return addresses;
    }
    std::string text = "[line " + config_.name + "] search found " +
                       std::to_string(addresses.size()) + " device(s)";
    for (size_t k = 0; k < addresses.size(); ++k) {
        // Gives for example "search found 2 device(s): 3, 17"; with none found the text ends after
        // the count.
        text += (k ? ", " : ": ") + std::to_string(addresses[k]);
    }
    collector_.log(text);
    return addresses;
}

// Once, before polling, as the window reads a selected device's identity:
// the serial number names the device's journal. On the owner's thread.
std::vector<CollectedDevice> LineCollector::readIdentities(LineAccess& line,
                                                           const std::vector<uint8_t>& addresses) {
    // An address that does not answer still gets an entry, with model and serial empty, so that it
    // is polled and can be identified later.
    std::vector<CollectedDevice> devices;
    for (uint8_t address : addresses) {
        if (stopping_) {
            break;
        }
        DeviceContext context = line.context(address);
        const DeviceIdentity identity = ReadIdentity(context, IdentityFields::Naming);
        CollectedDevice device;
        device.address = address;
        device.model = identity.knownModel();
        device.serial = identity.knownSerial();
        devices.push_back(device);
    }
    return devices;
}

// The search and the identity reads run as one command on the owner's
// thread, so that the main thread stays free to stop the collector.
bool LineCollector::start() {
    if (!port_ && !openPort()) {
        collector_.passTurn(index_);  // the lines after it need not wait for it
        return false;
    }
    // Set once and never cleared, so the search and the first reads are handed over a single time;
    // after a lost port the polling goes on with the new port that tick() gives the owner.
    if (starting_) {
        return true;
    }
    starting_ = true;
    owner_.command([this](LineAccess& line) {
        const std::vector<uint8_t> addresses =
            config_.searchAtStart ? search(line) : config_.devices;
        const std::vector<CollectedDevice> devices = readIdentities(line, addresses);
        // The slow search and reads are done before this wait, so lines do them side by side and
        // only the claiming of keys is put in order.
        collector_.awaitTurn(index_, stopping_);
        // The wait also ends when the collector stops, and then the lists may be cut short:
        // nothing is claimed or polled from them.
        if (stopping_) {
            collector_.passTurn(index_);
            return;
        }
        std::vector<PolledDevice> polled;
        for (CollectedDevice device : devices) {
            // The key must be set before deviceKnown(), which takes the journal by that key.
            device.key = collector_.keyOf(config_.name, device.address, device.serial);
            if (!device.serial) {
                collector_.log("[line " + config_.name + "] device " +
                               std::to_string(device.address) +
                               ": no serial number read; recorded as " + device.key);
            }
            device.recorded = collector_.deviceKnown(device);
            if (!device.recorded) {
                collector_.log("[line " + config_.name + "] device " +
                               std::to_string(device.address) + ": journal " + device.key +
                               " is in use by another process; not recorded nor published here");
            }
            {
                // The read just done is entered in the watch too, with whether it gave a serial
                // number, so the watch starts from that result.
                std::lock_guard lock(mutex_);
                devices_[device.address] = device;
                const PolledDevice at{device.address, 0};
                identities_.reading(at);
                identities_.read(at, device.serial.has_value(), IdentityWatch::Clock::now());
            }
            polled.push_back({device.address, 0});
        }
        collector_.passTurn(index_);
        // Polling starts last, when every device has its entry in devices_: polled() drops a
        // report for an address it does not find there.
        owner_.setDevices(polled);
    });
    return true;
}

void LineCollector::tick() {
    // portLost() only sets the flag; the port and the reopener are changed here. exchange() reads
    // and clears in one step, so a loss reported in between is not overlooked.
    if (lost_.exchange(false)) {
        // Released at once, so the device node is free for the adapter's return.
        owner_.setPort(nullptr);
        port_.reset();
        if (reopener_) {
            reopener_->portLost();
        }
        // Due at once: this same tick goes on to recordPortAway(), which writes the first sample
        // without values.
        nextLostSample_ = std::chrono::system_clock::now();
        collector_.log("[line " + config_.name + "] " + config_.port +
                       ": the port is gone; waiting for it");
    }
    if (port_) {
        return;
    }
    recordPortAway();
    // The port has never been open, so there is no adapter to look for: start() tries the first
    // open again.
    if (!starting_ || !reopener_) {
        start();
        return;
    }
    // Not ready yet (permissions, another holder, a connect under way): the
    // next tick tries again.
    std::optional<Opening> done = opened();
    if (!done || done->look.state != PortReopener::State::Open) {
        return;
    }
    PortReopener::Look& look = done->look;
    port_ = std::move(look.port);
    {
        // Another device may have been put in while the port was away.
        std::lock_guard lock(mutex_);
        identities_.forgetAll();
    }
    // Given to the owner only after the identities are forgotten, so that no poll over the new
    // port is judged by what was known before the loss.
    owner_.setPort(port_);
    // Ends the samples without values; the next loss sets a new grid.
    nextLostSample_.reset();
    collector_.log("[line " + config_.name + "] " + look.path + ": back");
}

// While the port is away each device gets a sample a period without values,
// so the journal and its subscribers see the outage. On the period's grid
// from the loss; periods the main thread slept through are not made up.
void LineCollector::recordPortAway() {
    // Empty until a port that was open is lost, so a port that never opened leaves no such
    // samples.
    if (!nextLostSample_) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    if (now < *nextLostSample_) {
        return;
    }
    for (const CollectedDevice& device : devices()) {
        collector_.recordPortLost(device, *nextLostSample_);
    }
    // With a period of 10 s, a sample due at 12:00:00 and now 12:00:34, one sample dated 12:00:00
    // is written, `behind` is 3 and the next is due at 12:00:40. The result always lies after now,
    // so a late tick writes one sample, not four.
    const auto behind = (now - *nextLostSample_) / period_;
    *nextLostSample_ += (behind + 1) * period_;
}

void LineCollector::stop() {
    // The flag comes first, because the search, the identity reads and the wait for a turn all
    // look at it to give up early. The port is closed only after the owner has been stopped.
    stopping_ = true;
    owner_.stop();
    if (port_) {
        port_->close();
    }
}

std::vector<CollectedDevice> LineCollector::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<CollectedDevice> out;
    for (const auto& [address, device] : devices_) {
        out.push_back(device);
    }
    return out;
}

// Decides under the lock whether the report can be recorded now or must wait for an identity read,
// and acts after releasing it, since take() locks the same mutex. When device 5 answers first
// after a port's return, that poll is held and a read is asked for; later polls join it until
// identified() hands them all on in order.
void LineCollector::polled(const PollReport& report) {
    bool readNow = false;
    bool hold = false;
    {
        std::lock_guard lock(mutex_);
        const uint8_t address = report.device.address;
        if (!devices_.contains(address)) {
            return;
        }
        const bool answered = report.reading.event.outcome == LineOutcome::Answered;
        readNow = identities_.polled(report.device, answered, IdentityWatch::Clock::now());
        // Once one report of a device is held the later ones must be held too, or they would reach
        // the journal ahead of it.
        hold = readNow || held_.contains(address);
        if (hold) {
            held_[address].push_back(report);
        }
    }
    if (readNow) {
        // A command: it comes after the poll under way, so little is held.
        owner_.command([this, address = report.device.address](LineAccess& line) {
            readIdentityAgain(line, address);
        });
    }
    if (!hold) {
        take(report);
    }
}

// The result goes on to identified() even when no serial number was read, because the held polls
// must be let go in either case.
void LineCollector::readIdentityAgain(LineAccess& line, uint8_t address) {
    DeviceContext context = line.context(address);
    const DeviceIdentity identity = ReadIdentity(context, IdentityFields::Naming);
    identified(address, identity.knownModel(), identity.knownSerial());
}

void LineCollector::identified(uint8_t address, std::optional<uint16_t> model,
                               std::optional<uint16_t> serial) {
    std::vector<PollReport> held;
    CollectedDevice before;
    {
        std::lock_guard lock(mutex_);
        identities_.read({address, 0}, serial.has_value(), IdentityWatch::Clock::now());
        if (const auto found = held_.find(address); found != held_.end()) {
            held = std::move(found->second);
            held_.erase(found);
        }
        // The entry exists: a read is asked for only by polled(), for an address it found in
        // devices_, and entries are not removed.
        before = devices_.at(address);
    }
    // Without a serial number the device stays as it was. A first serial number counts as a change
    // as well, since an empty optional differs from any value.
    if (serial && serial != before.serial) {
        CollectedDevice after = before;
        after.serial = serial;
        after.model = model ? model : before.model;
        // Emptied so that the first poll taken under the new key tells its availability, even if
        // the former device was online too.
        after.available.reset();
        after.key = collector_.keyOf(config_.name, address, serial);
        const std::string was =
            before.serial ? "was " + std::to_string(*before.serial) : "none was read before";
        collector_.log("[line " + config_.name + "] device " + std::to_string(address) +
                       ": serial number " + std::to_string(*serial) + " (" + was +
                       "); recorded as " + after.key + " from now on");
        after.recorded = collector_.deviceKnown(after);
        if (!after.recorded) {
            collector_.log("[line " + config_.name + "] device " + std::to_string(address) +
                           ": journal " + after.key +
                           " is in use by another process; not recorded nor published here");
        }
        collector_.deviceReplaced(before);
        // Locked only for the assignment; the calls to the collector above take its own mutex and
        // publish, and mutex_ is not held meanwhile.
        std::lock_guard lock(mutex_);
        devices_[address] = after;
    }
    // Taken after the entry is replaced: take() looks the device up anew, so these polls go under
    // the new key.
    for (const PollReport& report : held) {
        take(report);
    }
}

void LineCollector::take(const PollReport& report) {
    CollectedDevice device;
    bool availabilityChanged = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(report.device.address);
        if (found == devices_.end()) {
            return;
        }
        // A damaged reply is something on the line: it tells nothing of the device.
        if (report.reading.event.outcome != LineOutcome::DamagedReply) {
            const bool answers = report.reading.event.outcome == LineOutcome::Answered;
            // An empty `available` differs from both true and false, so the first poll always
            // counts as a change. After that only a switch does: answered, answered, no answer
            // tells online once and then offline.
            availabilityChanged = found->second.available != answers;
            found->second.available = answers;
        }
        device = found->second;
    }
    // Works on the copy made under the lock, so neither the journal nor the broker is reached with
    // mutex_ held.
    collector_.record(device, report);
    if (availabilityChanged) {
        collector_.tellAvailability(device);
    }
}

void LineCollector::portLost(const SerialPortPtr&) {
    lost_ = true;
}

// The configuration is completed before the topics are made, because they need the name it may
// fill in.
Collector::Collector(const CollectorConfig& config, Log log)
    : config_(completedConfig(config)),
      log_(std::move(log)),
      topics_(config_.topicPrefix, config_.name) {
    std::string error;
    const std::optional<BrokerAddress> broker = parseBrokerUrl(config_.url, error);
    if (!broker) {
        throw MqttSetupError("url " + error);
    }
    MqttSettings settings;
    settings.broker = *broker;
    settings.clientId = config_.clientId;
    settings.user = config_.user;
    settings.passwordFile = config_.passwordFile;
    settings.caFile = config_.caFile;
    // The broker publishes this will itself when the connection breaks without a clean close;
    // stop() sends the same word on its own, since a clean close discards the will.
    settings.willTopic = topics_.status();
    settings.willPayload = "offline";
    if (config_.homeAssistant) {
        settings.subscriptions.push_back(homeAssistantStatusTopic(config_.homeAssistantPrefix));
    }

    SampleSender::Options sending;
    sending.folder = config_.journal;
    sending.events = true;
    // The sender and the publisher call each other. The callbacks look up publisher_ and sender_
    // only when they run, so the sender can be made first as long as neither is started before
    // both exist.
    sender_ = std::make_unique<SampleSender>(
        sending, topics_,
        [this](const std::string& topic, const std::string& payload) {
            return publisher_->publish(topic, payload, false);
        },
        [this](const std::string& line) { log_(line); });

    MqttPublisher::Events events;
    events.acknowledged = [this](int id) { sender_->acknowledged(id); };
    events.connected = [this] { onConnected(); };
    events.stateChanged = [this](BrokerLink link, const std::string& line) {
        log_("broker: " + line);
        if (link == BrokerLink::Connected) {
            return;  // onConnected() tells the sender, after the retained state
        }
        sender_->setConnected(false);
    };
    events.message = [this](const std::string& topic, const std::string& payload) {
        onMessage(topic, payload);
    };
    publisher_ = std::make_unique<MqttPublisher>(settings, std::move(events));

    DeviceJournalsOptions journals;
    journals.folder = config_.journal;
    journals.numberFrom = numberingAboveSent(config_.journal);
    journals_ = std::make_unique<DeviceJournals>(journals);
    // Sender and journals are given the same folder; this tells the sender which key has something
    // new.
    journals_->setWritten([this](const std::string& key) { sender_->wake(key); });

    // The index is the number of lines made so far, so it follows the configuration's order: 0, 1,
    // 2.
    for (const LineConfig& line : config_.lines) {
        lines_.push_back(std::make_unique<LineCollector>(
            *this, lines_.size(), line, std::chrono::milliseconds(config_.intervalMs)));
    }
}

Collector::~Collector() {
    stop();
}

// The lines come last, because their commands add devices to the sender and publish their
// configurations.
void Collector::start() {
    sender_->start();
    publisher_->start();
    for (auto& line : lines_) {
        line->start();
    }
}

void Collector::tick() {
    for (auto& line : lines_) {
        line->tick();
    }
    // Empties the queue of notices at each tick instead of taking one a second.
    while (const std::optional<JournalNotice> notice = journals_->takeNotice()) {
        log_("journal: " + journalNoticeWords(*notice));
    }
}

void Collector::stop() {
    // The destructor calls stop() again after an explicit one, when journals_ is already gone.
    if (stopped_) {
        return;
    }
    stopped_ = true;
    // Stopped before the journals are released: the lines append through journals_, which is null
    // after the reset.
    for (auto& line : lines_) {
        line->stop();
    }
    journals_.reset();  // every queued sample written and synced
    sender_->setConnected(false);
    // Acknowledgements of what is in flight come before the one of the last words.
    publisher_->stop(std::make_pair(topics_.status(), std::string("offline")));
    // Last, because the publisher passes acknowledgements to the sender while it stops.
    sender_->stop();
}

void Collector::record(const CollectedDevice& device, const PollReport& report) {
    if (!device.recorded) {
        return;
    }
    const UtcInstant at = utcInstantOf(report.time);
    const MeasurementReading& reading = report.reading;
    // Only an answered poll carries values. A device that stays silent, with no serial number
    // known, is stored with NO_VALUE twice and serial 0, and the outcome says why.
    const bool values = reading.event.outcome == LineOutcome::Answered;
    journals_->append(device.key, at.seconds, values ? reading.pressure : NO_VALUE,
                      values ? reading.temperature : NO_VALUE, device.serial.value_or(0),
                      device.address, at.milliseconds, sampleOutcomeOf(report),
                      reading.event.exceptionCode);
}

void Collector::recordPortLost(const CollectedDevice& device,
                               std::chrono::system_clock::time_point time) {
    if (!device.recorded) {
        return;
    }
    const UtcInstant at = utcInstantOf(time);
    journals_->append(device.key, at.seconds, NO_VALUE, NO_VALUE, device.serial.value_or(0),
                      device.address, at.milliseconds, sampleOutcomeOf(LineOutcome::PortLost));
}

void Collector::awaitTurn(size_t line, const std::atomic<bool>& stopping) {
    std::unique_lock lock(turnMutex_);
    while (turn_ < line && !stopping) {
        // The wait is cut into 100 ms pieces because nothing notifies this condition when
        // `stopping` is set; the loop then sees it within about that time.
        turnChanged_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void Collector::passTurn(size_t line) {
    {
        std::lock_guard lock(turnMutex_);
        // The turn never goes back: a first line that fails to open again at each tick passes 1,
        // and a turn already at 3 stays 3.
        turn_ = std::max(turn_, line + 1);
    }
    // Several lines may be waiting for different turns, so all are woken and each checks its own.
    turnChanged_.notify_all();
}

std::string Collector::keyOf(const std::string& line, uint8_t address,
                             std::optional<uint16_t> serial) {
    DeviceKeys::Claim claim;
    {
        std::lock_guard lock(knownMutex_);
        claim = keys_.claim({line, address, 0}, serial);
    }
    // Logged after the lock is released; `plain` is the key that was already held and `key` the
    // one given instead.
    if (claim.clash) {
        log_("[line " + line + "] device " + std::to_string(address) + ": " + claim.plain +
             " is already device " + std::to_string(claim.holder.address) + " of line " +
             claim.holder.line + "; recorded as " + claim.key);
    }
    return claim.key;
}

void Collector::deviceReplaced(const CollectedDevice& before) {
    {
        std::lock_guard lock(knownMutex_);
        // Taken out so that announceAll() does not announce it again.
        known_.erase(before.key);
    }
    // Holds only for a device last told online: one told offline, or not told at all, needs no
    // message.
    if (before.available == true) {
        CollectedDevice gone = before;
        gone.available = false;
        tellAvailability(gone);
    }
}

bool Collector::deviceKnown(const CollectedDevice& device) {
    // The journal is taken first. If that is refused the device reaches neither the sender nor
    // known_, and is not announced.
    if (!journals_->take(device.key)) {
        return false;
    }
    sender_->addDevice({device.key, device.model});
    {
        std::lock_guard lock(knownMutex_);
        known_[device.key] = device;
    }
    announce(device);
    return true;
}

void Collector::announce(const CollectedDevice& device) {
    if (!config_.homeAssistant) {
        return;
    }
    const DiscoveredDevice discovered{device.key, device.address, device.model, device.serial};
    for (const DiscoveryMessage& m : homeAssistantConfigs(config_.homeAssistantPrefix, config_.name,
                                                          topics_, discovered, kDiscoveryWords)) {
        publisher_->publish(m.topic, m.payload, true);
    }
}

// Copies the list under the lock and publishes after it, so that knownMutex_ is not held while
// messages go out.
void Collector::announceAll() {
    std::vector<CollectedDevice> known;
    {
        std::lock_guard lock(knownMutex_);
        for (const auto& [key, device] : known_) {
            known.push_back(device);
        }
    }
    for (const CollectedDevice& device : known) {
        announce(device);
    }
}

// Home Assistant forgets what it was told when it restarts, and says
// "online" when it is back: it is told again.
void Collector::onMessage(const std::string& topic, const std::string& payload) {
    if (config_.homeAssistant && topic == homeAssistantStatusTopic(config_.homeAssistantPrefix) &&
        payload == "online") {
        log_("Home Assistant is online: the sensors' configurations again");
        announceAll();
    }
}

void Collector::tellAvailability(const CollectedDevice& device) {
    // Nothing is told before the first poll has shown whether the device answers, nor for a device
    // whose journal another process keeps.
    if (device.available && device.recorded) {
        publisher_->publish(topics_.availability(device.key),
                            *device.available ? "online" : "offline", true);
    }
}

void Collector::onConnected() {
    // Replaces the "offline" that the will or an earlier stop left on the status topic.
    publisher_->publish(topics_.status(), "online", true);
    announceAll();
    for (auto& line : lines_) {
        for (const CollectedDevice& device : line->devices()) {
            tellAvailability(device);
        }
    }
    // Comes last, so that the sender is let loose only after the status, the configurations and
    // the availability have been handed to the publisher.
    sender_->setConnected(true);
}
