// vorn-collector against a mosquitto of its own and vorn-sim:
//   build/bench/collector_bench            (about three minutes)
// BM_BacklogReplay: a day of 20 devices (1,728,000 samples) in their journals
//   before the collector starts, sent to the broker:
//   collector_samples_per_s from the collector's start until the broker has
//   acknowledged the last of them (the stored positions, read every 100 ms);
//   plain_loop_samples_per_s: a minimal libmosquitto loop in this process
//   sending the same payloads with the same QoS 1 and 100 in flight;
//   ratio = collector / plain loop.
//   peak_rss_mb: the collector's peak resident memory over the replay;
//   idle_peak_rss_mb: the same without a backlog (the same devices, over the
//   same time); rss_ratio = the two.
// BM_Polling32: 32 devices polled once a second for VORN_BENCH_SECONDS (30):
//   cpu_share, the collector's processor time (user + system, its rusage)
//   over wall time; watch_cpu_share, vornctl watch polling the same devices
//   without journals nor broker; ratio = the two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/BrokerProcess.h"
#include "mqtt/AckedPositions.h"
#include "mqtt/SamplePayload.h"
#include "recording/DeviceJournals.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 20;
// One sample a second for a day, numbered 0 to 86,399 for each device; the replay is complete when
// position kPerDevice - 1 is acknowledged.
constexpr uint64_t kPerDevice = 86'400;
constexpr size_t kInFlight = 100;

// Unset gives 30 s. A value below 5, or text that atoi reads as 0, gives 5.
std::chrono::seconds benchSeconds() {
    const char* text = std::getenv("VORN_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::max(5, std::atoi(text)) : 30);
}

double secondsOf(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Filled by finish() from two sources: the processor time from wait4, the peak memory from /proc
// while the child still runs.
struct ChildEnd {
    double cpuSeconds = 0;
    double peakRssMb = 0;
};

// Starts a program without waiting for it; each pid must go to finish(), which stops and reaps it.
// The argument array is built before the fork, so the child only redirects its standard streams
// and execs. The array borrows the characters of `path` and `args`, which outlive the call.
pid_t spawn(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The child's own peak resident memory so far (VmHWM). Its rusage would not
// do: the peak of the forked copy of this process carries over the exec.
double peakRssMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            // The number follows the six characters of "VmHWM:" and is in kB; stod skips the
            // blanks before it and stops at the unit. 20480 kB gives 20 MB.
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    // No such line, as when the process has already ended: the peak is reported as 0.
    return 0;
}

ChildEnd finish(pid_t pid) {
    // Read before the signal: once the process has exited, its status no longer shows the peak.
    const double peak = peakRssMb(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildEnd end;
    // Seconds and microseconds are summed apart, so no carry is needed: 1.7 s user and 0.6 s
    // system give 1 + 1,300,000 / 1e6 = 2.3 s.
    end.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    end.peakRssMb = peak;
    return end;
}

// Address k goes with serial 1000 + k, the same pairing as in sampleOf(); the "sn" keys of the
// backlog and of the acknowledged positions depend on it.
std::vector<std::string> simDevices(int count) {
    std::vector<std::string> devices;
    for (int k = 1; k <= count; ++k) {
        devices.push_back("addr=" + std::to_string(k) +
                          ",model=1008,serial=" + std::to_string(1000 + k));
    }
    return devices;
}

// "--device" has to stay the last option, because the addresses 1 to `devices` are appended right
// behind it.
std::vector<std::string> collectorArgs(const BrokerProcess& broker, const std::string& port,
                                       const std::string& journal, int devices) {
    std::vector<std::string> args = {"--broker",        broker.url(),
                                     "--user",          broker.options().user,
                                     "--password-file", broker.passwordFile(),
                                     "--line",          port,
                                     "--journal",       journal,
                                     "--name",          "bench",
                                     "--device"};
    for (int k = 1; k <= devices; ++k) {
        args.push_back(std::to_string(k));
    }
    return args;
}

// A pure function of its arguments, so the backlog and the plain loop get identical samples.
// Pressure runs from 100 to 224.875 in steps of 0.125 and starts again every 1000 samples;
// temperature is fixed per device, 20.25 for device 1 and 25 for device 20.
JournalSample sampleOf(int device, uint64_t k, int64_t start) {
    JournalSample s;
    s.sequence = k;
    s.utcSeconds = start + static_cast<int64_t>(k);
    s.pressure = 100.0f + static_cast<float>(k % 1000) / 8.0f;
    s.temperature = 20.0f + static_cast<float>(device) / 4.0f;
    s.device = static_cast<uint16_t>(1000 + device);
    s.address = static_cast<uint8_t>(device);
    return s;
}

std::string payloadOf(const JournalSample& s) {
    PublishedSample p;
    p.utcMilliseconds = s.utcSeconds * 1000;
    p.pressure = s.pressure;
    p.temperature = s.temperature;
    p.state = SampleOutcome::Answered;
    p.address = s.address;
    p.model = 1008;
    p.serial = s.device;
    p.sequence = s.sequence;
    return samplePayload(p);
}

// The baseline: libmosquitto's own loop thread, QoS 1, at most kInFlight
// unacknowledged, payloads made as the collector makes them.
double plainLoopSamplesPerSecond(const BrokerProcess& broker, int64_t start) {
    // Shared between this thread, which publishes, and libmosquitto's loop thread, which runs the
    // callbacks; every access after the loop starts holds the mutex.
    struct Window {
        std::mutex mutex;
        std::condition_variable changed;
        size_t inFlight = 0;
        bool connected = false;
    } window;
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new("plain-loop", true, &window);
    mosquitto_username_pw_set(client, broker.options().user.c_str(),
                              broker.options().password.c_str());
    mosquitto_connect_callback_set(client, [](mosquitto*, void* w, int rc) {
        auto* window = static_cast<Window*>(w);
        std::lock_guard lock(window->mutex);
        window->connected = rc == 0;
        window->changed.notify_all();
    });
    // With QoS 1 this runs when the broker's acknowledgement arrives, not when the message is
    // sent, so inFlight counts unacknowledged messages.
    mosquitto_publish_callback_set(client, [](mosquitto*, void* w, int) {
        auto* window = static_cast<Window*>(w);
        std::lock_guard lock(window->mutex);
        --window->inFlight;
        window->changed.notify_all();
    });
    mosquitto_connect(client, "127.0.0.1", broker.port(), 30);
    mosquitto_loop_start(client);
    {
        std::unique_lock lock(window.mutex);
        // The clock starts only after the broker has accepted the connection, so connecting is not
        // part of the baseline's time.
        window.changed.wait(lock, [&] { return window.connected; });
    }
    const Clock::time_point began = Clock::now();
    const std::string prefix = "vorn/plain/sn";
    for (uint64_t k = 0; k < kPerDevice; ++k) {
        for (int device = 1; device <= kDevices; ++device) {
            const JournalSample s = sampleOf(device, k, start);
            const std::string payload = payloadOf(s);
            const std::string topic = prefix + std::to_string(s.device) + "/state";
            {
                // The slot is taken before the publish: the acknowledgement may arrive on the
                // other thread before mosquitto_publish returns, and decrementing an unsigned 0
                // would wrap and block the window. The lock ends with this block, so the callback
                // can take it during the publish.
                std::unique_lock lock(window.mutex);
                window.changed.wait(lock, [&] { return window.inFlight < kInFlight; });
                ++window.inFlight;
            }
            mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, false);
        }
    }
    {
        // Waits for the last acknowledgements, so the rate covers delivered samples, the same end
        // point as the collector's.
        std::unique_lock lock(window.mutex);
        window.changed.wait(lock, [&] { return window.inFlight == 0; });
    }
    const double elapsed = secondsOf(Clock::now() - began);
    // Disconnecting first lets the loop thread end; mosquitto_loop_stop without force waits for
    // that.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    return static_cast<double>(kPerDevice) * kDevices / elapsed;
}

// Fills the journals once, then measures in turn the plain loop, the collector's replay and an
// idle collector. They run one after another, so none of them competes with another for the broker
// or the processor.
void BM_BacklogReplay(benchmark::State& state) {
    BrokerProcess broker({});
    SimProcess sim(simDevices(kDevices));
    ScratchFolder backlog;
    // The last sample, at start + 86,399, lies 61 seconds before now, so the whole backlog is in
    // the past.
    const int64_t start = std::time(nullptr) - static_cast<int64_t>(kPerDevice) - 60;
    {
        // The inner scope destroys the journals before the collector is started on the same
        // folder.
        DeviceJournalsOptions options;
        options.folder = backlog.path();
        DeviceJournals journals(options);
        for (uint64_t k = 0; k < kPerDevice; ++k) {
            for (int device = 1; device <= kDevices; ++device) {
                const JournalSample s = sampleOf(device, k, start);
                // No sequence is passed here; the check in allSent relies on the journals
                // numbering each device's samples from 0, as sampleOf() does.
                journals.append("sn" + std::to_string(s.device), s.utcSeconds, s.pressure,
                                s.temperature, s.device, s.address);
            }
        }
    }
    for (auto _ : state) {
        const double plain = plainLoopSamplesPerSecond(broker, start);

        const Clock::time_point began = Clock::now();
        const pid_t collector =
            spawn(COLLECTOR_PATH, collectorArgs(broker, sim.port(), backlog.path(), kDevices));
        // A device with no stored position yet counts as unsent. The test is "less than" because
        // the collector also polls the devices, so a position may already be past 86,399.
        auto allSent = [&] {
            const auto positions = readAckedPositions(backlog.path());
            for (int device = 1; device <= kDevices; ++device) {
                const auto acked = positions.find("sn" + std::to_string(1000 + device));
                if (acked == positions.end() || acked->second < kPerDevice - 1) {
                    return false;
                }
            }
            return true;
        };
        while (!allSent()) {
            std::this_thread::sleep_for(100ms);
        }
        // Taken before finish(), so the collector's shutdown does not count; the 100 ms polling
        // can add about that much.
        const double elapsed = secondsOf(Clock::now() - began);
        const ChildEnd replay = finish(collector);
        state.SetIterationTime(elapsed);

        // The same collector and devices without a backlog, as long.
        ScratchFolder empty;
        const pid_t idle =
            spawn(COLLECTOR_PATH, collectorArgs(broker, sim.port(), empty.path(), kDevices));
        // Sleeps for the replay's own duration, so both memory peaks cover equal time.
        std::this_thread::sleep_for(std::chrono::duration<double>(elapsed));
        const ChildEnd idleEnd = finish(idle);

        const double collectorRate = static_cast<double>(kPerDevice) * kDevices / elapsed;
        state.counters["samples"] = static_cast<double>(kPerDevice) * kDevices;
        state.counters["collector_samples_per_s"] = collectorRate;
        state.counters["plain_loop_samples_per_s"] = plain;
        state.counters["ratio"] = collectorRate / plain;
        state.counters["peak_rss_mb"] = replay.peakRssMb;
        state.counters["idle_peak_rss_mb"] = idleEnd.peakRssMb;
        state.counters["rss_ratio"] = replay.peakRssMb / idleEnd.peakRssMb;
    }
}
// One iteration only: the acknowledged positions stay in the backlog folder, so a second pass
// would find everything already sent.
BENCHMARK(BM_BacklogReplay)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The collector and vornctl watch use the same simulated line, so they run in sequence, each for
// the same length and each stopped by finish() before the next step.
void BM_Polling32(benchmark::State& state) {
    BrokerProcess broker({});
    SimProcess sim(simDevices(32));
    const auto length = benchSeconds();
    for (auto _ : state) {
        ScratchFolder journal;
        Clock::time_point began = Clock::now();
        const pid_t collector =
            spawn(COLLECTOR_PATH, collectorArgs(broker, sim.port(), journal.path(), 32));
        std::this_thread::sleep_for(length);
        const ChildEnd collected = finish(collector);
        // Read after finish(), because the processor time also includes the shutdown; share and
        // wall time then cover the same span.
        const double collectorWall = secondsOf(Clock::now() - began);

        std::vector<std::string> watchArgs = {"watch", "--port", sim.port()};
        for (int k = 1; k <= 32; ++k) {
            watchArgs.push_back(std::to_string(k));
        }
        began = Clock::now();
        const pid_t watch = spawn(VORNCTL_PATH, watchArgs);
        std::this_thread::sleep_for(length);
        const ChildEnd watched = finish(watch);
        const double watchWall = secondsOf(Clock::now() - began);

        state.SetIterationTime(collectorWall);
        state.counters["seconds"] = static_cast<double>(length.count());
        state.counters["cpu_share"] = collected.cpuSeconds / collectorWall;
        state.counters["watch_cpu_share"] = watched.cpuSeconds / watchWall;
        // Shares are compared rather than seconds, since the two walls differ slightly: 0.6 s over
        // 30 s is 0.02, against 0.3 s over 30 s, 0.01, a ratio of 2.
        state.counters["ratio"] =
            (collected.cpuSeconds / collectorWall) / (watched.cpuSeconds / watchWall);
        state.counters["peak_rss_mb"] = collected.peakRssMb;
    }
}
// The reported time is the collector's wall time set by hand; the watch run shows only in the
// counters.
BENCHMARK(BM_Polling32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
