// vorn-collector: polls every device of its lines, journals each sample and
// publishes it to an MQTT broker from the journal.
#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "collector/Collector.h"
#include "collector/CollectorConfig.h"
#include "mqtt/MqttPublisher.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::mutex logMutex;

void logLine(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::cerr << "vorn-collector: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    CollectorArgs args;
    try {
        args = parseCollectorArgs(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ConfigError& e) {
        logLine(e.what());
        return kExitUsage;
    }
    if (args.help) {
        std::cout << kCollectorUsage;
        return kExitDone;
    }
    if (args.printConfig) {
        std::cout << configText(completedConfig(args.config));
        return kExitDone;
    }
    // Every thread started from here on leaves the stopping signals to the
    // main thread, which waits for them.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a broker gone under a write is a failed write, not an end

    try {
        Collector collector(args.config, logLine);
        collector.start();
        for (;;) {
            const timespec second{1, 0};
            const int signal = sigtimedwait(&stopping, nullptr, &second);
            if (signal == SIGINT || signal == SIGTERM) {
                break;
            }
            collector.tick();
        }
        logLine("stopping");
        collector.stop();
    } catch (const MqttSetupError& e) {
        logLine(e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        logLine(e.what());
        return kExitFailed;
    }
    return kExitDone;
}
