#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The request log: one line per event, written with a single write() so a
// test that reads the file concurrently sees whole lines, at once.
//   RX 01 04 00 50 00 04 F1 D8     a request with a good CRC
//   TX 01 04 08 ...                a reply, when its first byte goes out
//   DROP 01 04 00                  bytes that made no request
//   ADDRESS 1 -> 5 (pending)       an address written; "(pending)" until restart
//   BAUD 1 code 3 (pending)        a baud code written
//   CALIBRATE 1 zero               a calibration coil written
//   RESTART 3 all                  the third restart command, done
//   ERROR ...                      a control command that could not be done
class SimLog {
  public:
    explicit SimLog(int fd) : fd_(fd) {}

    void line(std::string_view text) const;
    void bytes(std::string_view tag, std::span<const uint8_t> data) const;

  private:
    int fd_;
};

// "01 04 00 50" in upper-case hex.
std::string toHex(std::span<const uint8_t> data);
