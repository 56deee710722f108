// A plant on one machine: one vorn-collector polling 50 network lines of 20
// devices each once a second, every line a vorn-sim serving its devices as
// a raw TCP server (socket://) on loopback at 19200 bit/s, publishing to a
// mosquitto of its own:
//   build/bench/plant_bench      (about a minute; VORN_BENCH_SECONDS, 20)
// Measured from 5 s after the collector's start over VORN_BENCH_SECONDS:
// every_second_share: the share of the seconds in which every device's
//   sample ("state":"ok") reached the broker, on each device's own grid (as
//   the line owner's benchmarks count); every_wall_second_share: the same by
//   the wall clock's second of the samples' times;
// samples_per_s: those samples a second; fewest_in_a_second: of the devices;
// cpu_share: the collector's processor time (user + system, /proc/PID/stat)
//   over wall time; cpu_per_1000_samples_per_s: the same for 1,000 samples/s;
// rss_mb: its resident memory at the end; rss_one_line_mb: a collector of the
//   first line alone, as long after its start; mb_per_line = the difference
//   over the 49 other lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/BrokerProcess.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 50;
constexpr int kDevicesPerLine = 20;
constexpr auto kSettle = 5s;
// Samples still on their way to the broker at the window's end.
constexpr auto kTail = 3s;

std::chrono::seconds benchSeconds() {
    const char* text = std::getenv("VORN_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::max(10, std::atoi(text)) : 20);
}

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

void finish(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// User and system time so far, in seconds, from /proc/PID/stat.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is field 3,
    // utime 14 and stime 15.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) {
            utime = std::stoull(field);
        } else if (k == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double rssMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

std::string configFor(const BrokerProcess& broker, const std::string& journal,
                      const std::vector<std::unique_ptr<SimProcess>>& sims, int lines) {
    std::ostringstream out;
    out << "[broker]\nurl = " << broker.url() << "\nuser = " << broker.options().user
        << "\npassword_file = " << broker.passwordFile() << "\nname = plant\n"
        << "[collector]\njournal = " << journal << "\n";
    for (int l = 0; l < lines; ++l) {
        out << "[line l" << l + 1 << "]\nport = " << sims[l]->port() << "\nbaud = 19200\ndevices =";
        for (int a = 1; a <= kDevicesPerLine; ++a) {
            out << (a == 1 ? " " : ", ") << a;
        }
        out << "\n";
    }
    return out.str();
}

// "2026-12-16T01:02:03.000Z" as milliseconds since the epoch.
int64_t utcMillisecondsOf(const std::string& text) {
    std::tm utc{};
    if (text.size() < 23 || !::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc)) {
        return -1;
    }
    return static_cast<int64_t>(::timegm(&utc)) * 1000 + std::stoi(text.substr(20, 3));
}

// The broker's side: the times of every device's good samples.
struct Subscriber {
    std::mutex mutex;
    std::map<std::string, std::vector<int64_t>> okTimes;  // by topic, in milliseconds
    mosquitto* client = nullptr;

    explicit Subscriber(const BrokerProcess& broker) {
        mosquitto_lib_init();
        client = mosquitto_new("plant-bench", true, this);
        mosquitto_username_pw_set(client, broker.options().user.c_str(),
                                  broker.options().password.c_str());
        mosquitto_connect_callback_set(client, [](mosquitto* m, void*, int) {
            mosquitto_subscribe(m, nullptr, "vorn/plant/+/state", 0);
        });
        mosquitto_message_callback_set(
            client, [](mosquitto*, void* self, const mosquitto_message* message) {
                const std::string payload(static_cast<const char*>(message->payload),
                                          static_cast<size_t>(message->payloadlen));
                const size_t time = payload.find("\"time\":\"");
                if (time == std::string::npos ||
                    payload.find("\"state\":\"ok\"") == std::string::npos) {
                    return;
                }
                const int64_t at = utcMillisecondsOf(payload.substr(time + 8, 24));
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard lock(s->mutex);
                s->okTimes[message->topic].push_back(at);
            });
        mosquitto_connect(client, "127.0.0.1", broker.port(), 30);
        mosquitto_loop_start(client);
    }
    ~Subscriber() {
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, false);
        mosquitto_destroy(client);
    }
};

// The seconds [first, end) in which each device had a good sample: by the
// second of its time (the wall clock's grid), or by the device's own grid,
// the second its samples fall in once the device's usual place within the
// second (the median of their milliseconds) is taken off, so a poll a few
// milliseconds either side of a second's start still counts for its second.
struct SecondCounts {
    std::map<int64_t, size_t> byWallClock;
    std::map<int64_t, size_t> byDeviceGrid;
};

SecondCounts countSeconds(const std::map<std::string, std::vector<int64_t>>& okTimes) {
    SecondCounts counts;
    for (const auto& [topic, times] : okTimes) {
        std::vector<int64_t> within;
        for (const int64_t t : times) {
            within.push_back(t % 1000);
        }
        std::nth_element(within.begin(), within.begin() + within.size() / 2, within.end());
        const int64_t place = within[within.size() / 2];
        std::set<int64_t> wall, grid;
        for (const int64_t t : times) {
            wall.insert(t / 1000);
            grid.insert((t - place + 500) / 1000);
        }
        for (const int64_t second : wall) {
            ++counts.byWallClock[second];
        }
        for (const int64_t second : grid) {
            ++counts.byDeviceGrid[second];
        }
    }
    return counts;
}

void BM_Plant(benchmark::State& state) {
    BrokerProcess broker({});
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int l = 1; l <= kLines; ++l) {
        std::vector<std::string> devices;
        for (int a = 1; a <= kDevicesPerLine; ++a) {
            devices.push_back("addr=" + std::to_string(a) +
                              ",model=1008,serial=" + std::to_string(l * 100 + a));
        }
        sims.push_back(std::make_unique<SimProcess>(
            devices, SimProcess::Options{.baud = 19200, .serve = true}));
    }
    const auto length = benchSeconds();
    for (auto _ : state) {
        Subscriber subscriber(broker);
        ScratchFolder folder;
        const std::string config = folder.file("plant.ini");
        std::ofstream(config) << configFor(broker, folder.file("journals"), sims, kLines);
        const pid_t collector = spawn(COLLECTOR_PATH, {"--config", config});
        std::this_thread::sleep_for(kSettle);
        const double cpuBefore = cpuSeconds(collector);
        const auto wallBefore = Clock::now();
        const auto from = std::chrono::system_clock::now();
        std::this_thread::sleep_for(length);
        const double cpu = cpuSeconds(collector) - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const auto to = std::chrono::system_clock::now();
        const double rss = rssMb(collector);
        std::this_thread::sleep_for(kTail);
        finish(collector);

        // Whole seconds inside the window, one more off each end for the grid.
        SecondCounts counts;
        {
            std::lock_guard lock(subscriber.mutex);
            counts = countSeconds(subscriber.okTimes);
        }
        const int64_t first =
            std::chrono::duration_cast<std::chrono::seconds>(from.time_since_epoch()).count() + 1;
        const int64_t end =
            std::chrono::duration_cast<std::chrono::seconds>(to.time_since_epoch()).count() - 1;
        const size_t all = static_cast<size_t>(kLines * kDevicesPerLine);
        int full = 0, fullWall = 0;
        size_t samples = 0, fewest = all;
        for (int64_t second = first; second < end; ++second) {
            const size_t got = counts.byDeviceGrid[second];
            const size_t wall = counts.byWallClock[second];
            samples += wall;
            fewest = std::min(fewest, got);
            full += got == all ? 1 : 0;
            fullWall += wall == all ? 1 : 0;
        }
        const int seconds = static_cast<int>(std::max<int64_t>(1, end - first));

        ScratchFolder oneFolder;
        const std::string oneConfig = oneFolder.file("one.ini");
        std::ofstream(oneConfig) << configFor(broker, oneFolder.file("journals"), sims, 1);
        const pid_t one = spawn(COLLECTOR_PATH, {"--config", oneConfig});
        std::this_thread::sleep_for(kSettle + length);
        const double oneRss = rssMb(one);
        finish(one);

        const double samplesPerSecond = static_cast<double>(samples) / seconds;
        state.SetIterationTime(wall);
        state.counters["lines"] = kLines;
        state.counters["devices"] = kLines * kDevicesPerLine;
        state.counters["seconds"] = seconds;
        state.counters["every_second_share"] = static_cast<double>(full) / seconds;
        state.counters["every_wall_second_share"] = static_cast<double>(fullWall) / seconds;
        state.counters["samples_per_s"] = samplesPerSecond;
        state.counters["fewest_in_a_second"] = static_cast<double>(fewest);
        state.counters["cpu_share"] = cpu / wall;
        state.counters["cpu_per_1000_samples_per_s"] =
            samplesPerSecond > 0 ? (cpu / wall) / (samplesPerSecond / 1000.0) : 0;
        state.counters["rss_mb"] = rss;
        state.counters["rss_one_line_mb"] = oneRss;
        state.counters["mb_per_line"] = (rss - oneRss) / (kLines - 1);
    }
}
BENCHMARK(BM_Plant)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
