#include "link/PortIdentity.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "link/LineAddress.h"

namespace {

// The path with every symbolic link resolved; empty when it leads nowhere.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A bare name such as ttyUSB0 is looked up in /dev, as the port does.
std::string devicePath(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

}  // namespace

std::vector<std::string> StableSerialPortNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        return names;
    }
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(dir + "/" + name);
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

PortIdentity::PortIdentity(std::string openedPath, const std::string& stableNamesDir)
    : path_(devicePath(openedPath)) {
    const std::string device = resolved(path_);
    if (device.empty()) {
        return;
    }
    for (const std::string& name : StableSerialPortNames(stableNamesDir)) {
        if (name == path_ || resolved(name) == device) {
            stableName_ = name;
            return;
        }
    }
}

std::optional<std::string> PortIdentity::findAgain() const {
    // A network line has no node to appear: connecting again is the look.
    if (IsNetworkAddress(path_)) {
        return path_;
    }
    if (!stableName_.empty()) {
        if (exists(stableName_)) {
            return stableName_;
        }
        return std::nullopt;
    }
    if (exists(path_)) {
        return path_;
    }
    return std::nullopt;
}
