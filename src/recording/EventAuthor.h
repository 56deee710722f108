#pragma once

#include <string>

#include "recording/DeviceEvents.h"

// Who did it and where: the account the program runs under and the
// computer's name, as the system tells them ("" when it does not).
struct EventAuthor {
    std::string user;
    std::string computer;
};
EventAuthor currentEventAuthor();

// An event of `kind` by `program` ("vorn", "vornctl", "vorn-collector"),
// stamped now with the current author; the rest is the caller's.
DeviceEvent authoredEvent(DeviceEventKind kind, const std::string& program);
