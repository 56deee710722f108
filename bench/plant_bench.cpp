// A plant on one machine: one vorn-collector polling 50 network lines of 20
// devices each once a second, every line a vorn-sim serving its devices as
// a raw TCP server (socket://) on loopback at 19200 bit/s, publishing to a
// mosquitto of its own:
//   build/bench/plant_bench      (about a minute; VORN_BENCH_SECONDS, 20)
// Measured from 5 s after the collector's start over VORN_BENCH_SECONDS:
// every_second_share: the share of the seconds in which every device's
//   sample ("state":"ok", by its own time) reached the broker;
// samples_per_s: those samples a second;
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
#include "collector/ScratchFolder.h"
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

// The broker's side: which devices' good samples it got, by their second.
struct Subscriber {
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> okBySecond;  // "2026-...T01:02:03"
    mosquitto* client = nullptr;

    Subscriber(const BrokerProcess& broker) {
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
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard lock(s->mutex);
                s->okBySecond[payload.substr(time + 8, 19)].insert(message->topic);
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

std::string utcSecondText(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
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
        const auto from = std::chrono::system_clock::now() + 1s;
        std::this_thread::sleep_for(length);
        const double cpu = cpuSeconds(collector) - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const auto to = std::chrono::system_clock::now();
        const double rss = rssMb(collector);
        std::this_thread::sleep_for(kTail);
        finish(collector);

        // Whole seconds inside the window.
        int full = 0, seconds = 0;
        size_t samples = 0;
        {
            std::lock_guard lock(subscriber.mutex);
            for (auto t = from; t + 1s <= to; t += 1s) {
                const auto found = subscriber.okBySecond.find(utcSecondText(t));
                const size_t got = found == subscriber.okBySecond.end() ? 0 : found->second.size();
                ++seconds;
                samples += got;
                full += got == static_cast<size_t>(kLines * kDevicesPerLine) ? 1 : 0;
            }
        }

        ScratchFolder oneFolder;
        const std::string oneConfig = oneFolder.file("one.ini");
        std::ofstream(oneConfig) << configFor(broker, oneFolder.file("journals"), sims, 1);
        const pid_t one = spawn(COLLECTOR_PATH, {"--config", oneConfig});
        std::this_thread::sleep_for(kSettle + length);
        const double oneRss = rssMb(one);
        finish(one);

        const double samplesPerSecond = static_cast<double>(samples) / std::max(1, seconds);
        state.SetIterationTime(wall);
        state.counters["lines"] = kLines;
        state.counters["devices"] = kLines * kDevicesPerLine;
        state.counters["seconds"] = seconds;
        state.counters["every_second_share"] = static_cast<double>(full) / std::max(1, seconds);
        state.counters["samples_per_s"] = samplesPerSecond;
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
