#pragma once

#include <optional>
#include <string>
#include <vector>

// Where the system names each serial adapter by what it is (maker, model,
// serial number) rather than by the order it was plugged in.
inline constexpr const char* kStableSerialNamesDir = "/dev/serial/by-id";

// The stable names of the machine's serial adapters, as full paths, sorted;
// empty when there are none.
std::vector<std::string> StableSerialPortNames(const std::string& dir = kStableSerialNamesDir);

// "The same port again" for a port that was lost: made while the port is
// open (its device node still there), it remembers the stable name that
// leads to the same device, if any. Once the adapter is back, possibly
// under another device node, findAgain() gives the path to reopen.
class PortIdentity {
  public:
    explicit PortIdentity(std::string openedPath,
                          const std::string& stableNamesDir = kStableSerialNamesDir);

    const std::string& path() const { return path_; }
    // The stable name of the same device; empty when it has none.
    const std::string& stableName() const { return stableName_; }

    // The path to open now: the stable name when the port has one and it is
    // there again (a path freed by the adapter may meanwhile name another
    // one), else the opened path when it is there again; nothing while the
    // port is gone. A network address is given back as it is: only
    // connecting tells whether its server is there.
    std::optional<std::string> findAgain() const;

  private:
    std::string path_;
    std::string stableName_;
};
