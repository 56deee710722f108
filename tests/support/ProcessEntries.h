#pragma once

// What this process holds, counted from /proc: a test ends with as many
// descriptors and threads as it began with.

#include <cstddef>
#include <filesystem>

inline size_t EntriesOf(const char* folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

inline size_t OpenDescriptors() {
    return EntriesOf("/proc/self/fd");
}

inline size_t RunningThreads() {
    return EntriesOf("/proc/self/task");
}
