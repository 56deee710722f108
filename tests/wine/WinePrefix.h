#pragma once

// What the tests under Wine do to the Wine prefix their script made
// (WINEPREFIX): its COM ports, its registry.

#include <string>
#include <vector>

#include "support/RunProgram.h"

inline constexpr const char* kWine = "/usr/bin/wine";

// COM<n> of the prefix ("com7") as `device`, linked to the device node
// itself: Wine follows one link, not a link to a link.
void linkComPort(const std::string& name, const std::string& device);

// Wine's reg.exe with `args`; names with Cyrillic letters need a UTF-8 locale.
ProgramRun wineReg(const std::vector<std::string>& args);

// Puts `port` in the system's serial-port map under `value`, as a USB
// adapter's driver does on Windows; the port lists read the map.
ProgramRun addToSerialMap(const std::string& value, const std::string& port);
