// A sample's way from its poll to the broker's PUBACK, on loopback:
//   build/bench/publish_latency_bench          (about a minute)
// Eight devices in vorn-sim at 19200 bit/s, polled in turn about 30 times a
// second (the collector's load with 32 devices) for VORN_BENCH_SECONDS (20)
// a road. Each reading's latency runs from the end of its transaction to the
// PUBACK of its message. Three roads, one after the other:
//   road: the collector's own: DeviceJournals, whose writer tells the
//     SampleSender, then the MqttPublisher;
//   direct: the same payload published at the reading's end by a publisher
//     of its own, no journal: the MQTT hop alone (the floor);
//   looked: the collector's road with the sender not told, finding samples
//     by looking every 200 ms, as it did before it was told.
// Counters: <road>_median_ms, <road>_p99_ms; ratio = road / direct median,
// looked_ratio = road / looked median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/BrokerProcess.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/SamplePayload.h"
#include "mqtt/SampleSender.h"
#include "recording/DeviceJournals.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 8;
constexpr auto kPollPause = 25ms;  // between two transactions: ~30 polls a second

std::chrono::seconds benchSeconds() {
    const char* text = std::getenv("VORN_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::max(5, std::atoi(text)) : 20);
}

std::string keyOf(int device) {
    return "sn" + std::to_string(1000 + device);
}

// When each sample was read and when its message was acknowledged, joined
// at the end: a PUBACK may be handled before publish() has returned its id.
class Stopwatch {
  public:
    void read(const std::string& key, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        reads_[key].push_back(at);
    }
    // The n-th message of a key carries its n-th reading: one journal per
    // key, fresh, sent in order.
    void published(int id, const std::string& key) {
        std::lock_guard lock(mutex_);
        if (id >= 0) {
            messages_[id] = {key, published_[key]++};
        }
    }
    void acknowledged(int id) {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        acks_.emplace(id, now);
        changed_.notify_all();
    }
    // Waits until every reading's message is acknowledged, or a minute.
    bool awaitAll() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return acks_.size() >= readCount(); });
    }
    std::vector<double> latenciesMs() const {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        for (const auto& [id, at] : acks_) {
            const auto message = messages_.find(id);
            if (message == messages_.end()) {
                continue;
            }
            const auto& reads = reads_.at(message->second.first);
            if (message->second.second < reads.size()) {
                const auto taken = at - reads[message->second.second];
                out.push_back(std::chrono::duration<double, std::milli>(taken).count());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    size_t readCount() const {
        size_t n = 0;
        for (const auto& [key, reads] : reads_) {
            n += reads.size();
        }
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<Clock::time_point>> reads_;
    std::map<std::string, size_t> published_;
    std::map<int, std::pair<std::string, size_t>> messages_;
    std::map<int, Clock::time_point> acks_;
};

MqttSettings settingsFor(const BrokerProcess& broker, const std::string& client) {
    MqttSettings settings;
    std::string error;
    settings.broker = *parseBrokerUrl(broker.url(), error);
    settings.clientId = client;
    settings.user = broker.options().user;
    settings.passwordFile = broker.passwordFile();
    return settings;
}

std::string topicKey(const std::string& topic) {
    const size_t end = topic.rfind('/');
    const size_t begin = topic.rfind('/', end - 1);
    return topic.substr(begin + 1, end - begin - 1);
}

// Polls the devices in turn for `length`; each reading goes to `take`.
template <typename Take>
void poll(SerialPort& port, std::chrono::seconds length, Take take) {
    std::vector<DeviceContext> contexts(kDevices);
    for (int k = 0; k < kDevices; ++k) {
        contexts[k].port = SerialPortPtr(&port, [](SerialPort*) {});
        contexts[k].address = static_cast<uint8_t>(k + 1);
    }
    const Clock::time_point end = Clock::now() + length;
    for (int k = 0; Clock::now() < end; k = (k + 1) % kDevices) {
        const MeasurementReading reading = ReadMeasurementDetailed(contexts[k]);
        const Clock::time_point at = Clock::now();
        if (reading.event.outcome == LineOutcome::Answered) {
            take(k + 1, reading, at);
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

enum class Road { Told, Looked };

std::vector<double> journalRoad(const BrokerProcess& broker, SerialPort& port, Road road) {
    ScratchFolder folder;
    Stopwatch watch;
    std::unique_ptr<MqttPublisher> publisher;
    SampleSender::Options sending;
    sending.folder = folder.path();
    if (road == Road::Looked) {
        sending.storeEvery = 200ms;
    }
    SampleSender sender(sending, CollectorTopics("vorn", "latency"),
                        [&](const std::string& topic, const std::string& payload) {
                            const int id = publisher->publish(topic, payload, false);
                            watch.published(id, topicKey(topic));
                            return id;
                        });
    MqttPublisher::Events events;
    events.acknowledged = [&](int id) {
        watch.acknowledged(id);
        sender.acknowledged(id);
    };
    events.connected = [&] { sender.setConnected(true); };
    publisher = std::make_unique<MqttPublisher>(settingsFor(broker, "latency-road"), events);
    DeviceJournalsOptions options;
    options.folder = folder.path();
    DeviceJournals journals(options);
    if (road == Road::Told) {
        journals.setWritten([&](const std::string& key) { sender.wake(key); });
    }
    for (int k = 1; k <= kDevices; ++k) {
        sender.addDevice({keyOf(k), 1008});
    }
    sender.start();
    publisher->start();
    while (!publisher->connected()) {
        std::this_thread::sleep_for(10ms);
    }
    poll(port, benchSeconds(), [&](int device, const MeasurementReading& r, Clock::time_point at) {
        watch.read(keyOf(device), at);
        journals.append(keyOf(device), std::time(nullptr), r.pressure, r.temperature,
                        static_cast<uint16_t>(1000 + device), static_cast<uint8_t>(device), 0,
                        SampleOutcome::Answered);
    });
    watch.awaitAll();
    sender.stop();
    publisher->stop();
    return watch.latenciesMs();
}

std::vector<double> directRoad(const BrokerProcess& broker, SerialPort& port) {
    Stopwatch watch;
    MqttPublisher::Events events;
    events.acknowledged = [&](int id) { watch.acknowledged(id); };
    MqttPublisher publisher(settingsFor(broker, "latency-direct"), events);
    publisher.start();
    while (!publisher.connected()) {
        std::this_thread::sleep_for(10ms);
    }
    uint64_t sequence = 0;
    poll(port, benchSeconds(), [&](int device, const MeasurementReading& r, Clock::time_point at) {
        watch.read(keyOf(device), at);
        PublishedSample p;
        p.utcMilliseconds = static_cast<int64_t>(std::time(nullptr)) * 1000;
        p.pressure = r.pressure;
        p.temperature = r.temperature;
        p.state = SampleOutcome::Answered;
        p.address = static_cast<uint8_t>(device);
        p.model = 1008;
        p.serial = static_cast<uint16_t>(1000 + device);
        p.sequence = ++sequence;
        const int id =
            publisher.publish("vorn/direct/" + keyOf(device) + "/state", samplePayload(p), false);
        watch.published(id, keyOf(device));
    });
    watch.awaitAll();
    publisher.stop();
    return watch.latenciesMs();
}

double percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) {
        return 0;
    }
    const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()));
    return sorted[at];
}

void BM_PollToPuback(benchmark::State& state) {
    BrokerProcess broker({});
    std::vector<std::string> devices;
    for (int k = 1; k <= kDevices; ++k) {
        devices.push_back("addr=" + std::to_string(k) +
                          ",model=1008,serial=" + std::to_string(1000 + k));
    }
    SimProcess::Options simOptions;
    simOptions.baud = 19200;
    simOptions.pace = true;
    SimProcess sim(devices, simOptions);
    SerialPortPtr port = OpenSerialPort(19200, sim.port(), 8, 0, 0);
    for (auto _ : state) {
        const std::vector<double> direct = directRoad(broker, *port);
        const std::vector<double> road = journalRoad(broker, *port, Road::Told);
        const std::vector<double> looked = journalRoad(broker, *port, Road::Looked);
        state.counters["samples"] = static_cast<double>(road.size());
        state.counters["road_median_ms"] = percentile(road, 0.5);
        state.counters["road_p99_ms"] = percentile(road, 0.99);
        state.counters["direct_median_ms"] = percentile(direct, 0.5);
        state.counters["direct_p99_ms"] = percentile(direct, 0.99);
        state.counters["looked_median_ms"] = percentile(looked, 0.5);
        state.counters["looked_p99_ms"] = percentile(looked, 0.99);
        state.counters["ratio"] = percentile(road, 0.5) / percentile(direct, 0.5);
        state.counters["looked_ratio"] = percentile(road, 0.5) / percentile(looked, 0.5);
    }
}
BENCHMARK(BM_PollToPuback)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
