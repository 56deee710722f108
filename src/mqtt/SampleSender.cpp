#include "mqtt/SampleSender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mqtt/AckedPositions.h"
#include "mqtt/EventPayload.h"
#include "recording/DeviceJournals.h"

namespace {

using Clock = std::chrono::steady_clock;

// Samples one device sends in one turn of the round robin.
constexpr size_t kTurn = 32;
// One store of the marks covers this many samples of a device.
constexpr uint64_t kMarkAhead = kHighWaterLead;

}  // namespace

SampleSender::SampleSender(Options options, CollectorTopics topics, Publish publish, Notice notice)
    : options_(std::move(options)),
      topics_(std::move(topics)),
      publish_(std::move(publish)),
      notice_(std::move(notice)) {
    if (options_.inFlight == 0) {
        options_.inFlight = 1;
    }
}

SampleSender::~SampleSender() {
    stop();
}

void SampleSender::addDevice(const SentDevice& device) {
    {
        std::lock_guard lock(mutex_);
        added_.push_back(device);
        woken_ = true;
    }
    wake_.notify_all();
}

void SampleSender::start() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable() && !stopping_) {
        thread_ = std::thread([this] { run(); });
    }
}

void SampleSender::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SampleSender::setConnected(bool connected) {
    {
        std::lock_guard lock(mutex_);
        // What could not go meanwhile is still to read.
        reconnected_ = reconnected_ || (connected && !connected_);
        connected_ = connected;
        woken_ = true;
    }
    wake_.notify_all();
}

void SampleSender::acknowledged(int messageId) {
    bool wanted = false;
    {
        std::lock_guard lock(mutex_);
        acks_.push_back(messageId);
        wanted = windowBinds_;
    }
    // Live samples wake the thread anyway, and it takes the acknowledgements
    // then: a wake-up for each would cost more than the sample. Only a
    // backlog held up by the window waits on them.
    if (wanted) {
        wake_.notify_all();
    }
}

void SampleSender::wake(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        ++appended_[key];
    }
    wake_.notify_all();
}

size_t SampleSender::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlightNow_;
}

size_t SampleSender::backlog() const {
    std::lock_guard lock(mutex_);
    return backlogNow_;
}

void SampleSender::run() {
    positions_ = std::make_unique<AckedPositions>(options_.folder);
    if (options_.events) {
        trails_ = std::make_unique<EventTrails>(options_.folder);
    }
    lastStore_ = Clock::now();
    lastProgress_ = Clock::now();
    lastSweep_ = Clock::now();
    for (;;) {
        std::vector<SentDevice> added;
        std::vector<int> acks;
        std::map<std::string, uint64_t> appended;
        bool connected = false;
        bool stopping = false;
        bool reconnected = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, options_.storeEvery, [this] {
                return stopping_ || woken_ || (windowBinds_ && !acks_.empty()) || !added_.empty() ||
                       !appended_.empty();
            });
            woken_ = false;
            added.swap(added_);
            acks.swap(acks_);
            appended.swap(appended_);
            connected = connected_;
            stopping = stopping_;
            reconnected = reconnected_;
            reconnected_ = false;
        }
        for (const SentDevice& info : added) {
            if (const auto found = byKey_.find(info.key); found != byKey_.end()) {
                found->second->info.model = info.model;
                continue;
            }
            auto device = std::make_unique<Device>();
            device->info = info;
            device->tail = std::make_unique<JournalTail>(journalPath(options_.folder, info.key));
            begin(*device);
            byKey_[info.key] = device.get();
            devices_.push_back(std::move(device));
        }
        for (const auto& [key, count] : appended) {
            if (const auto found = byKey_.find(key); found != byKey_.end()) {
                found->second->unread += count;
            }
        }
        if (reconnected) {
            for (auto& device : devices_) {
                device->backlog = true;
            }
        }
        for (int id : acks) {
            takeAcknowledgement(id);
        }
        // Events are few and each one matters: their positions are stored at
        // once, so a crash sends none of them again.
        if (trails_ && trails_->moved() && !storeFailing_) {
            storePositions(true);
        }
        if (stopping) {
            break;
        }
        if (connected) {
            if ((!byMessageId_.empty() || (trails_ && trails_->inFlight() > 0)) &&
                Clock::now() - lastProgress_ > options_.resendAfter) {
                resendAll();
            }
            const bool sweep = Clock::now() - lastSweep_ >= options_.storeEvery;
            if (sweep) {
                lastSweep_ = Clock::now();
            }
            fill(sweep);
            if (trails_ && sweep) {
                trails_->look(*positions_);
            }
            sendEvents();
        } else {
            lastProgress_ = Clock::now();
        }
        uint64_t unread = 0;
        for (const auto& device : devices_) {
            unread += device->unread;
        }
        {
            std::lock_guard lock(mutex_);
            inFlightNow_ = byMessageId_.size();
            backlogNow_ = byMessageId_.size() + static_cast<size_t>(unread);
            windowBinds_ = byMessageId_.size() >= options_.inFlight || anyBacklog() ||
                           (trails_ && trails_->due());
        }
        storePositions(false);
    }
    storePositions(true);
}

// Where a device's sending goes on: after the stored position when it still
// belongs to this journal, else from the journal's oldest sample.
void SampleSender::begin(Device& device) {
    device.stored = positions_->position(device.info.key);
    device.highWater = positions_->highWater(device.info.key);
    if (device.highWater) {
        device.tail->mayBeUnnumberedUpTo(*device.highWater);
    }
    if (device.stored && device.tail->holds(*device.stored)) {
        device.acked = device.stored;
        device.tail->seek(*device.stored + 1);
        return;
    }
    const std::optional<uint64_t> oldest = device.tail->oldest();
    if (device.stored && oldest && *oldest <= *device.stored) {
        // The stored sample is gone while older ones are there: a damaged
        // slot. Go on after it rather than send all again.
        device.acked = device.stored;
        device.tail->seek(*device.stored + 1);
        return;
    }
    device.tail->seek(oldest.value_or(0));
}

std::string SampleSender::payloadOf(const Device& device, const JournalSample& sample) {
    PublishedSample out;
    out.utcMilliseconds = sample.utcSeconds * 1000 + sample.milliseconds;
    if (sample.pressure != NO_VALUE) {
        out.pressure = sample.pressure;
    }
    if (sample.temperature != NO_VALUE) {
        out.temperature = sample.temperature;
    }
    out.state = sample.outcome;
    out.exceptionCode = sample.exceptionCode;
    if (out.state == SampleOutcome::NotKept && out.pressure && out.temperature) {
        out.state = SampleOutcome::Answered;
    }
    out.address = sample.address;
    out.model = device.info.model;
    if (sample.device != 0) {
        out.serial = sample.device;
    }
    out.sequence = sample.sequence;
    return samplePayload(out);
}

// Reads the devices that have samples to read (every device with
// `everyDevice`), a turn each, until nothing more comes or the window is full.
void SampleSender::fill(bool everyDevice) {
    if (devices_.empty()) {
        return;
    }
    bool sentInRound = true;
    while (sentInRound && byMessageId_.size() < options_.inFlight) {
        sentInRound = false;
        for (size_t n = 0; n < devices_.size() && byMessageId_.size() < options_.inFlight; ++n) {
            Device& device = *devices_[nextDevice_];
            nextDevice_ = (nextDevice_ + 1) % devices_.size();
            if (!everyDevice && device.unread == 0 && !device.backlog) {
                continue;
            }
            const size_t room = std::min(kTurn, options_.inFlight - byMessageId_.size());
            // Without a mark stored, only what is on the disk may go.
            const bool marked = markCovers(device, device.tail->position() + room - 1);
            std::optional<uint64_t> refused;
            const std::string topic = topics_.samples(device.info.key);
            const size_t read = device.tail->read(
                room,
                [&](const JournalSample& sample) {
                    if (refused) {
                        return;
                    }
                    const int id = publish_(topic, payloadOf(device, sample));
                    if (id < 0) {
                        refused = sample.sequence;
                        return;
                    }
                    device.flights.push_back({sample.sequence, id, false});
                    byMessageId_[id] = {&device, sample.sequence};
                    ++sent_;
                    sentInRound = true;
                },
                !marked);
            if (device.tail->skipped() > device.skippedTold && notice_) {
                notice_(device.info.key + ": " +
                        std::to_string(device.tail->skipped() - device.skippedTold) +
                        " sample(s) lost from the journal before they were sent");
            }
            device.skippedTold = device.tail->skipped();
            if (refused) {
                // Not connected after all: that sample goes first next time.
                device.tail->seek(*refused);
                device.backlog = true;
                return;
            }
            device.unread -= std::min<uint64_t>(device.unread, read);
            // Nothing read of what wake() told: the file could not be synced;
            // the next sweep tries again.
            if (read == room) {
                device.backlog = true;  // more may be there
            } else if (read > 0 || device.backlog) {
                // Caught up with what is written.
                device.backlog = false;
                device.unread = 0;
            }
        }
    }
}

void SampleSender::takeAcknowledgement(int messageId) {
    const auto found = byMessageId_.find(messageId);
    if (found == byMessageId_.end()) {
        if (trails_ && trails_->acknowledged(messageId)) {
            lastProgress_ = Clock::now();
        }
        return;  // retained state, or a message sent before a resend
    }
    auto [device, sequence] = found->second;
    byMessageId_.erase(found);
    ++acked_;
    lastProgress_ = Clock::now();
    for (Flight& flight : device->flights) {
        if (flight.sequence == sequence && flight.messageId == messageId) {
            flight.acknowledged = true;
            break;
        }
    }
    while (!device->flights.empty() && device->flights.front().acknowledged) {
        device->acked = device->flights.front().sequence;
        device->flights.pop_front();
    }
}

// The library resends what a connection lost, but not what a broker that
// lost its session never answers: start again from the acknowledged
// positions, which sends some samples twice and misses none.
bool SampleSender::anyBacklog() const {
    for (const auto& device : devices_) {
        if (device->backlog || device->unread > 0) {
            return true;
        }
    }
    return false;
}

void SampleSender::resendAll() {
    size_t events = 0;
    if (trails_) {
        events = trails_->inFlight();
        trails_->resendAll();
    }
    for (auto& device : devices_) {
        if (!device->flights.empty()) {
            device->tail->seek(device->flights.front().sequence);
            device->flights.clear();
        }
    }
    if (notice_) {
        notice_(std::to_string(byMessageId_.size() + events) +
                " message(s) unacknowledged for long: sending them again");
    }
    byMessageId_.clear();
    lastProgress_ = Clock::now();
}

void SampleSender::storePositions(bool force) {
    const Clock::time_point now = Clock::now();
    if (!force && now - lastStore_ < options_.storeEvery) {
        return;
    }
    lastStore_ = now;
    std::map<std::string, uint64_t> moved;
    std::map<std::string, uint64_t> raised;
    for (const auto& device : devices_) {
        if (device->acked && device->acked != device->stored) {
            moved[device->info.key] = *device->acked;
        }
        // Raised before the sender gets near it, so that a steady flow needs
        // no store of its own.
        const uint64_t next = device->tail->position();
        if (!device->highWater || *device->highWater < next + kMarkAhead / 2) {
            raised[device->info.key] = next + kMarkAhead;
        }
    }
    std::map<std::string, uint64_t> eventsMoved;
    if (trails_) {
        eventsMoved = trails_->unstored();
        if (eventsMoved.empty()) {
            trails_->stored({});  // nothing to store after all
        }
        moved.insert(eventsMoved.begin(), eventsMoved.end());
    }
    if (moved.empty() && raised.empty()) {
        return;
    }
    // A full disk fails every store: told once, and once when positions are
    // stored again.
    if (const Failable<void> stored = positions_->store(moved, raised); !stored) {
        if (!storeFailing_) {
            storeFailing_ = true;
            if (notice_) {
                notice_(stored.failure().what + ": cannot be written (" +
                        std::strerror(stored.error()) + ")");
            }
        }
        return;
    }
    if (trails_) {
        trails_->stored(eventsMoved);
    }
    for (auto& device : devices_) {
        if (moved.contains(device->info.key)) {
            device->stored = device->acked;
        }
        if (const auto mark = raised.find(device->info.key); mark != raised.end()) {
            device->highWater = std::max(mark->second, device->highWater.value_or(0));
        }
    }
    if (storeFailing_) {
        storeFailing_ = false;
        if (notice_) {
            notice_(positions_->path() + ": written again");
        }
    }
}

void SampleSender::sendEvents() {
    if (!trails_ || !trails_->due()) {
        return;
    }
    trails_->send([this](const std::string& key, const DeviceEvent& event) {
        return publish_(topics_.event(key), eventPayload(event));
    });
}

bool SampleSender::markCovers(Device& device, uint64_t last) {
    if (device.highWater && *device.highWater >= last) {
        return true;
    }
    storePositions(true);
    return device.highWater && *device.highWater >= last;
}
