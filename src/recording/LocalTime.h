#pragma once

#include <chrono>
#include <cstdint>

#include "recording/COleDateTime.h"

// Sample times are kept as UTC seconds since 01.01.1970, so the history stays
// in recording order when the wall clock goes back at the end of summer time;
// they become local time only where they are shown or exported. Local time is
// the process's zone (TZ), looked up through the C library.

// The system clock, UTC, whole seconds.
int64_t utcNow();

// An instant as the journals keep it: UTC seconds, and the milliseconds past
// them (0..999; before 1970 too, the seconds are floored).
struct UtcInstant {
    int64_t seconds = 0;
    uint16_t milliseconds = 0;
};
UtcInstant utcInstantOf(std::chrono::system_clock::time_point t);

// The local wall-clock time of a UTC instant.
COleDateTime localFromUtc(int64_t utcSeconds);

// The UTC instant of a local wall-clock time. A time that occurs twice (the
// hour the clock is set back) gives its first occurrence; a time the clock
// skips gives the instant it would have been under the offset before the
// skip. An invalid or null time gives nothing: check the status first.
int64_t utcFromLocal(const COleDateTime& localTime);

// Offset of local time from UTC at a UTC instant, in seconds.
int64_t localOffsetAt(int64_t utcSeconds);

// Makes `zone` (a TZ value such as "Europe/Berlin") the process's local
// zone (nullptr: the system's) and forgets cached offsets. For tests and tools; the program keeps
// the zone of its environment.
void setProcessTimeZone(const char* zone);
