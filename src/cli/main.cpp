// vornctl: the device link from the command line.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/CliOptions.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) {
    interrupted = true;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The texts are UTF-8, as on Linux.
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    CliOptions options;
    try {
        options = parseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const CliUsageError& e) {
        std::cerr << "vornctl: " << e.what() << std::endl;
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kCliUsage;
        return kExitDone;
    }
    // A watch or a scan ends after its current transaction, with its
    // output complete.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    return runCliCommand(options, std::cout, std::cerr, interrupted);
}
