#pragma once

#include <string>

#include "link/FrameTrace.h"

// A traced frame as a line of the traffic view and of vornctl --trace:
//   "14:03:07.125  →  0C 11 C3 1C  устройство 12: запрос идентификации, CRC верна"
// local time with milliseconds, the direction (→ sent, ← received), the
// bytes in hex ("—" when none came) and what they mean.
std::string TraceLine(const TracedFrame& frame);

// What the frame means: the device, the function, the register and its
// value, the identification text, whether the CRC is good, or how long the
// master waited in vain.
std::string FrameMeaning(const TracedFrame& frame);

// "01 11 C0 2C".
std::string HexBytes(const std::vector<uint8_t>& bytes);
