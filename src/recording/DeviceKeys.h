#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

// Which device holds which key (journal, topic), so that two devices never
// share one: two transmitters left at one factory serial number, or two
// serial-less devices at one address on two lines. The first device to ask
// gets journalKey(serial, address); another one gets that key with its line,
// address and rate added, which stays a file name and a topic level (ASCII
// letters, digits, '-', '_'). Not thread-safe: its user locks.
class DeviceKeys {
  public:
    struct Owner {
        std::string line;  // the collector's line name; empty in the window
        uint8_t address = 0;
        uint32_t rate = 0;  // 0: the line's own
        auto operator<=>(const Owner&) const = default;
    };
    struct Claim {
        std::string key;
        // The plain key was another device's: said once, at the first claim
        // that gave this owner its own key.
        bool clash = false;
        std::string plain;  // journalKey(serial, address)
        Owner holder;       // the plain key's holder, for a clash
    };

    // The key of the device `owner` now that its serial number is `serial`
    // (none: not told). A key it held before under another serial is let go.
    Claim claim(const Owner& owner, std::optional<uint16_t> serial);
    // The device is gone: its key is free for another.
    void release(const Owner& owner);

    const std::map<Owner, std::string>& owners() const { return keys_; }

    // The plain key with `owner` added: "sn4321-east-a5", "addr5-a5-r9600".
    static std::string distinctKey(const std::string& plain, const Owner& owner);

  private:
    std::map<std::string, Owner> holders_;  // by key
    std::map<Owner, std::string> keys_;     // by owner
};
