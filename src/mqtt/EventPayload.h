#pragma once

#include <string>

#include "recording/DeviceEvents.h"

// The word a subscriber reads for what was done: "address_change",
// "baud_change", "zero_calibration", "range_calibration",
// "factory_calibration", "point_check". Machine words: they never change.
const char* eventKindWord(DeviceEventKind kind);

// One event of a device's audit trail as one JSON object:
//   {"sequence":3,"time":"2026-12-16T01:02:03.456Z","kind":"zero_calibration",
//    "outcome":"ok","succeeded":true,"user":"ivanov","computer":"bench-2",
//    "program":"vornctl","address":1,"serial":4321,"from":null,"to":null,
//    "before":{"pressure":0.42,"temperature":20.5,"count":5},
//    "after":{"pressure":0,"temperature":20.5,"count":5},"point":null}
// A point check's "point" is {"run":"as_found"|"as_left","reference",
// "reading","spread","count","lower","upper","error_kpa","error_percent"
// (of the span),"tolerance" (percent of the span),"passed"}. Null for what
// the event does not hold.
std::string eventPayload(const DeviceEvent& event);
