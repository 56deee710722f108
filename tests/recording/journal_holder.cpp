// Another program that keeps a device's journal, for the tests of what this
// one does meanwhile:
//   journal_holder FOLDER KEY COUNT [--hold]
// takes the journal KEY in FOLDER, writes COUNT samples of pressure 111
// (device 4321, address 1, one a second with milliseconds k * 7), syncs
// them and ends; with --hold it says "held" on stderr and keeps the journal
// until it is killed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "recording/DeviceJournals.h"

int main(int argc, char** argv) {
    if (argc < 4 || (argc == 5 && std::string(argv[4]) != "--hold") || argc > 5) {
        std::fputs("usage: journal_holder FOLDER KEY COUNT [--hold]\n", stderr);
        return 2;
    }
    constexpr int64_t kT0 = 1'700'000'000;
    DeviceJournalsOptions options;
    options.folder = argv[1];
    const std::string key = argv[2];
    const int count = std::atoi(argv[3]);
    const bool hold = argc == 5;
    DeviceJournals journals(options);
    if (!journals.take(key)) {
        std::fprintf(stderr, "journal_holder: %s is held by another process\n", key.c_str());
        return 1;
    }
    for (int k = 0; k < count; ++k) {
        journals.append(key, kT0 + k, 111.0f, 20.0f, 4321, 1, static_cast<uint16_t>(k * 7 % 1000));
    }
    journals.syncNow();
    if (hold) {
        std::fputs("held\n", stderr);
        std::fflush(stderr);
        for (;;) {
            ::pause();
        }
    }
    return 0;
}
