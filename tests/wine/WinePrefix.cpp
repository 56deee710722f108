/*
 * Makes a COM name in the Wine prefix stand for a device by replacing a symlink under dosdevices,
 * and edits the prefix's registry by running reg.exe through Wine; the serial-map entry is one
 * such reg command.
 */
#include "WinePrefix.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

void linkComPort(const std::string& name, const std::string& device) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        throw std::runtime_error("WINEPREFIX is not set");
    }
    const std::filesystem::path com = std::filesystem::path(prefix) / "dosdevices" / name;
    // create_symlink fails if the name exists, so an earlier link goes first; remove accepts a
    // missing one.
    std::filesystem::remove(com);
    std::filesystem::create_symlink(std::filesystem::canonical(device), com);
}

ProgramRun wineReg(const std::vector<std::string>& args) {
    std::vector<std::string> all{"reg"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(kWine, all, 0, std::chrono::seconds(60));
}

ProgramRun addToSerialMap(const std::string& value, const std::string& port) {
    // /f overwrites an existing value without a prompt that would wait for an answer.
    return wineReg({"add", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "/v", value, "/t", "REG_SZ",
                    "/d", port, "/f"});
}
