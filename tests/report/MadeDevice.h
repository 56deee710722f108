/*
 * Writes a fixed recording and its audit trail to a folder, so that report code can be run against
 * known data without a device. make() stores one sample a second in the journal and then appends
 * the events of trail(), under the same key and counted from the same t0(). The parts depend on
 * each other: the address moves at second 400 in samples and events alike, and the counts below
 * follow from missed() and damaged(). A change to one of them needs the others changed with it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recording/DeviceEvents.h"
#include "recording/DeviceJournals.h"
#include "recording/LocalTime.h"
#include "recording/MeasurementHistory.h"

// A device commissioned on 05.03.2012 (local time): serial 4242, recorded
// from 10:00:00 to 10:09:59 at address 5, then 12. The trail: five points as
// found (the fourth out of tolerance), a zero calibration, five points as
// left, all within, and the address moved from 5 to 12.
namespace made_device {

constexpr uint16_t kSerial = 4242;
constexpr uint8_t kAddressBefore = 5;
constexpr uint8_t kAddress = 12;
constexpr int kSamples = 600;
// Of them: every 30th not answered, every 50th that is not a 30th damaged.
constexpr int kMisses = 20;
// 600 / 50 is 12, less the four seconds 149, 299, 449 and 599 that missed() takes first.
constexpr int kDamaged = 8;
constexpr int kAnswers = kSamples - kMisses - kDamaged;

// Read in the process's time zone, so a change of zone between writing and comparing would shift
// the expected times.
inline int64_t t0() {
    return utcFromLocal(COleDateTime(2012, 3, 5, 10, 0, 0));
}

// Made with the later address, also for samples and events from before the move, so the recording
// stays under one key.
inline std::string key() {
    return journalKey(kSerial, kAddress);
}

struct Point {
    float reference, reading, spread;
    // Given by hand, not worked out from the numbers. With a span of 100 and 0.5 % the limit is
    // 0.5 kPa: 75.93 is off by 0.93 and fails, 100.46 is off by 0.46 and passes.
    bool passed;
};
inline const std::vector<Point>& asFound() {
    static const std::vector<Point> points{{0.0f, 0.41f, 0.02f, true},
                                           {25.0f, 25.37f, 0.03f, true},
                                           {50.0f, 50.44f, 0.02f, true},
                                           {75.0f, 75.93f, 0.04f, false},
                                           {100.0f, 100.46f, 0.05f, true}};
    return points;
}
inline const std::vector<Point>& asLeft() {
    static const std::vector<Point> points{{0.0f, 0.01f, 0.01f, true},
                                           {25.0f, 24.98f, 0.02f, true},
                                           {50.0f, 50.03f, 0.02f, true},
                                           {75.0f, 75.06f, 0.03f, true},
                                           {100.0f, 99.97f, 0.02f, true}};
    return points;
}

inline DeviceEvent eventAt(int second, DeviceEventKind kind, uint8_t address) {
    DeviceEvent e;
    // The 250 ms put an event inside its second: second 30 is 10:00:30.250, just after the sample
    // of 10:00:30.
    e.utcMilliseconds = (t0() + second) * 1000 + 250;
    e.kind = kind;
    e.succeeded = true;
    e.outcome = EventOutcome::Ok;
    e.user = "petrov";
    e.computer = "stand-3";
    e.program = "vornctl";
    e.address = address;
    e.serial = kSerial;
    return e;
}

inline void appendPoints(std::vector<DeviceEvent>& into, int second, PointCheckResult::Run run,
                         const std::vector<Point>& points, uint8_t address) {
    for (const Point& p : points) {
        DeviceEvent e = eventAt(second, DeviceEventKind::PointCheck, address);
        e.succeeded = true;
        PointCheckResult r;
        r.run = run;
        r.reference = p.reference;
        r.reading = p.reading;
        r.spread = p.spread;
        r.count = 5;
        r.lower = 0;
        r.upper = 100;
        r.tolerancePercent = 0.5f;
        r.passed = p.passed;
        e.point = r;
        into.push_back(e);
        // Five points from second 30 end at 110 and from 240 at 320, clear of the calibration at
        // 200 and the move at 400.
        second += 20;
    }
}

inline std::vector<DeviceEvent> trail() {
    std::vector<DeviceEvent> events;
    appendPoints(events, 30, PointCheckResult::Run::AsFound, asFound(), kAddressBefore);
    DeviceEvent zero = eventAt(200, DeviceEventKind::ZeroCalibration, kAddressBefore);
    zero.before = ReadingMean{0.41f, 21.5f, 5};
    zero.after = ReadingMean{0.02f, 21.6f, 5};
    events.push_back(zero);
    appendPoints(events, 240, PointCheckResult::Run::AsLeft, asLeft(), kAddressBefore);
    DeviceEvent moved = eventAt(400, DeviceEventKind::AddressChange, kAddressBefore);
    moved.from = kAddressBefore;
    moved.to = kAddress;
    events.push_back(moved);
    return events;
}

inline bool missed(int k) {
    return k % 30 == 29;
}
inline bool damaged(int k) {
    return !missed(k) && k % 50 == 49;
}

// The journal and, unless `withTrail` is false, the trail in `folder`.
inline void make(const std::string& folder, bool withTrail = true) {
    {
        DeviceJournalsOptions options;
        options.folder = folder;
        DeviceJournals store(options);
        for (int k = 0; k < kSamples; ++k) {
            const uint8_t address = k < 400 ? kAddressBefore : kAddress;
            if (missed(k)) {
                store.append(key(), t0() + k, NO_VALUE, NO_VALUE, kSerial, address, 0,
                             SampleOutcome::NoAnswer);
            } else if (damaged(k)) {
                store.append(key(), t0() + k, NO_VALUE, NO_VALUE, kSerial, address, 0,
                             SampleOutcome::DamagedReply);
            } else {
                // The last answered second, 598, gives 99.8, so the ramp stays within the points'
                // limits of 0 and 100.
                store.append(key(), t0() + k, 40.0f + k * 0.1f, 20.0f + k * 0.01f, kSerial, address,
                             0, SampleOutcome::Answered);
            }
        }
        store.waitWritten();
    }
    if (withTrail) {
        for (const DeviceEvent& e : trail()) {
            (void)appendDeviceEvent(folder, key(), e);
        }
    }
}

}  // namespace made_device
