// The window's plain C++ that Windows does its own way, exercised from
// inside Wine; tests/wine compares what it prints with the same code on
// Linux.
//
//   win_window_check offsets ZONE UTC...   with the process in time zone
//                                          ZONE, each UTC second's local
//                                          offset and its round trip:
//                                          "OFFSET UTC-AGAIN", one a line
//   win_window_check cp1251 HEX            the UTF-8 text HEX (hex, so no
//                                          code page touches the argument)
//                                          in code page 1251, as hex; "none"
//                                          when it has no 1251 form
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "recording/LocalTime.h"
#include "sheets/Cp1251.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: win_window_check offsets ZONE UTC... | cp1251 HEX\n");
    return 2;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "offsets") {
        setProcessTimeZone(argv[2]);
        for (int i = 3; i < argc; ++i) {
            const int64_t utc = std::strtoll(argv[i], nullptr, 10);
            std::printf("%lld %lld\n", static_cast<long long>(localOffsetAt(utc)),
                        static_cast<long long>(utcFromLocal(localFromUtc(utc))));
        }
        return 0;
    }
    if (command == "cp1251" && argc == 3) {
        const std::optional<std::string> bytes = toCp1251(fromHex(argv[2]));
        if (!bytes) {
            std::printf("none\n");
            return 0;
        }
        for (const char c : *bytes) {
            std::printf("%02X", static_cast<unsigned char>(c));
        }
        std::printf("\n");
        return 0;
    }
    return usage();
}
