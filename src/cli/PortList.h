#pragma once

#include <string>
#include <vector>

// The machine's serial ports (their device paths; on Windows the COM names
// of the system's serial-port map), then their stable names
// (/dev/serial/by-id), then each of `extra`
// that is not among them; pseudo-terminals are never listed by the system,
// so they are named with --port.
std::vector<std::string> serialPorts(const std::vector<std::string>& extra);
