#pragma once

// The kernel's termios2 record, which carries the baud rate as a number.
// Do not include <termios.h> beside it: both declare struct termios.
#include <asm/termbits.h>

#include <optional>

#include "link/SerialPort.h"

// The settings that put a port in raw mode with the given line parameters,
// starting from `previous` (what the driver reported): baud rate 0 means 1200,
// byte size 0 means 8. Every flag not needed for raw transfer of bytes or
// for the line parameters keeps its earlier value. Returns nothing for a
// combination this platform cannot set: 1.5 stop bits, 5 data bits with two
// stop bits, a byte size outside 5..8, an unknown parity or stop-bit code.
std::optional<termios2> MakeLineTermios(const termios2& previous, const LineSettings& line);
