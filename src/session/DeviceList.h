#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The device addresses behind the lines of the connection list: line i
// stands for entry i.
class DeviceList {
  public:
    size_t size() const { return addresses_.size(); }
    bool empty() const { return addresses_.empty(); }
    uint8_t at(size_t i) const { return addresses_.at(i); }
    void append(uint8_t address) { addresses_.push_back(address); }
    void removeAt(size_t i) {
        addresses_.erase(addresses_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void clear() { addresses_.clear(); }
    const std::vector<uint8_t>& addresses() const { return addresses_; }

  private:
    std::vector<uint8_t> addresses_;
};
