// Appends the made-up series of events to a trail until it has `count`, each
// numbered after the trail's last: the process the crash test kills.
//     event_appender FOLDER KEY COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EventSeries.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: event_appender FOLDER KEY COUNT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string key = argv[2];
    const uint64_t count = std::strtoull(argv[3], nullptr, 10);
    const Failable<EventTrail> trail = readDeviceEvents(folder, key);
    if (!trail) {
        return 1;
    }
    uint64_t next = trail->events.empty() ? 1 : trail->events.back().sequence + 1;
    for (; next <= count; ++next) {
        const Failable<uint64_t> given = appendDeviceEvent(folder, key, seriesEvent(next));
        if (!given || *given != next) {
            std::fprintf(stderr, "event %llu numbered otherwise\n",
                         static_cast<unsigned long long>(next));
            return 1;
        }
    }
    return 0;
}
