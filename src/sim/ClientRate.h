#pragma once

#include <cstdint>

// The baud rate the client has set on its side of the pseudo-terminal whose
// master is `masterFd` (Linux reports the slave's settings through the
// master); 0 when it cannot be read.
uint32_t ClientBaudRate(int masterFd);
