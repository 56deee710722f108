#pragma once

#include <cstdint>

#include "link/SerialPort.h"
#include "link/Transactions.h"

// Probes `address` with the device probe, again while the reply is damaged,
// `maxProbes` probes in all at most; no answer is not repeated. `probes`,
// when given, gets the number of probes sent. The result is the last
// probe's.
ProbeResult probeRepeated(SerialPort& port, uint8_t address, int maxProbes, int* probes = nullptr);
