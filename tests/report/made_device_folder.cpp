// Writes the made device's journal and audit trail (MadeDevice.h) into the
// folder given, for scripts that need a commissioned device without a line.
//   made_device_folder DIR
#include <cstdio>
#include <filesystem>

#include "MadeDevice.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: made_device_folder DIR\n");
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    made_device::make(argv[1]);
    return 0;
}
