#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The device addresses behind the lines of the connection list: line i
// stands for entry i. An entry found by the search across baud rates also
// carries the rate it answered at (0: the port's rate, whatever it is).
class DeviceList {
  public:
    size_t size() const { return addresses_.size(); }
    bool empty() const { return addresses_.empty(); }
    uint8_t at(size_t i) const { return addresses_.at(i); }
    uint32_t rateAt(size_t i) const { return rates_.at(i); }
    void append(uint8_t address, uint32_t rate = 0) { insert(size(), address, rate); }
    void insert(size_t i, uint8_t address, uint32_t rate = 0) {
        addresses_.insert(addresses_.begin() + static_cast<std::ptrdiff_t>(i), address);
        rates_.insert(rates_.begin() + static_cast<std::ptrdiff_t>(i), rate);
    }
    void removeAt(size_t i) {
        addresses_.erase(addresses_.begin() + static_cast<std::ptrdiff_t>(i));
        rates_.erase(rates_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void clear() {
        addresses_.clear();
        rates_.clear();
    }
    const std::vector<uint8_t>& addresses() const { return addresses_; }

  private:
    std::vector<uint8_t> addresses_;
    std::vector<uint32_t> rates_;
};
