/*
 * Builds a test event from its number alone, so a reader of a trail can rebuild the expected event
 * for any n and compare field by field. The fields repeat with different periods, which makes a
 * mix-up between neighbouring events visible.
 */
#pragma once

#include <string>

#include "recording/DeviceEvents.h"

// The n-th event of a made-up trail: every field follows from n, so an
// event changed, lost or made up shows.
inline DeviceEvent seriesEvent(uint64_t n) {
    DeviceEvent e;
    e.utcMilliseconds = 1765846923000 + static_cast<int64_t>(n) * 1001;
    // Cycles through the values 1 to 6: n = 5 gives 6 and n = 6 gives 1 again.
    e.kind = static_cast<DeviceEventKind>(1 + n % 6);
    e.succeeded = n % 4 != 0;
    e.outcome = e.succeeded ? EventOutcome::Ok : EventOutcome::NoAnswer;
    e.user = "user" + std::to_string(n % 13);
    e.computer = "bench-" + std::to_string(n % 5);
    e.program = n % 2 ? "vornctl" : "vorn";
    // Stays within 1 to 247: n = 246 gives 247, n = 247 starts over at 1.
    e.address = static_cast<uint8_t>(1 + n % 247);
    e.serial = static_cast<uint16_t>(4000 + n % 100);
    // Other kinds keep the defaults of from and to.
    if (e.kind == DeviceEventKind::AddressChange || e.kind == DeviceEventKind::BaudChange) {
        e.from = static_cast<uint32_t>(n);
        e.to = static_cast<uint32_t>(n + 1);
    }
    // Steps of 0.25, 0.5 and 0.125 are exact in binary, so for moderate n these floats can be
    // compared for equality.
    e.before = ReadingMean{static_cast<float>(n) * 0.25f, 20.0f + static_cast<float>(n % 7),
                           static_cast<uint16_t>(1 + n % 9)};
    e.after = ReadingMean{static_cast<float>(n) * 0.5f, 21.0f + static_cast<float>(n % 5),
                          static_cast<uint16_t>(2 + n % 7)};
    if (e.kind == DeviceEventKind::PointCheck) {
        e.point = PointCheckResult{PointCheckResult::Run::AsFound,
                                   static_cast<float>(n),
                                   static_cast<float>(n) + 0.125f,
                                   0.25f,
                                   static_cast<uint16_t>(n % 11),
                                   0,
                                   250,
                                   0.5f,
                                   n % 3 == 0};
    }
    return e;
}
