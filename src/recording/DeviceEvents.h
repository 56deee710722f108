#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/JournalSource.h"
#include "recording/SystemFailure.h"

// Each device's audit trail: what was done to it (a new address or rate, a
// calibration, a point check), by whom, from which program, and how it
// went. It is kept beside the device's journal, under the same key, and an
// event is on the disk before its append returns: a trail is short, and a
// commissioning record must not lose its last line to a power cut.

enum class DeviceEventKind : uint8_t {
    AddressChange = 1,
    BaudChange = 2,
    ZeroCalibration = 3,
    RangeCalibration = 4,
    FactoryCalibration = 5,
    PointCheck = 6,
};

// The mean of the polls over a few seconds, and how many there were.
struct ReadingMean {
    float pressure = 0;     // kPa
    float temperature = 0;  // °C
    uint16_t count = 0;

    bool operator==(const ReadingMean&) const = default;
};

// A reference pressure applied and what the device read meanwhile.
struct PointCheckResult {
    enum class Run : uint8_t { AsFound = 1, AsLeft = 2 };
    Run run = Run::AsFound;
    float reference = 0;  // kPa, from the calibrator
    float reading = 0;    // kPa, the mean of the polls
    float spread = 0;     // kPa, the largest reading less the smallest
    uint16_t count = 0;   // polls averaged
    float lower = 0;      // kPa, the device's limits then
    float upper = 0;
    float tolerancePercent = 0.5f;  // of the span
    bool passed = false;

    bool operator==(const PointCheckResult&) const = default;
};

// The words of DeviceEvent::outcome. A trail is read by other programs, so
// these stay as they are; a new way to end gets a new word.
namespace EventOutcome {
inline constexpr const char* Ok = "ok";               // done, the device took it
inline constexpr const char* NoAnswer = "no_answer";  // the device did not answer
inline constexpr const char* Damaged = "damaged";     // only damaged replies came back
inline constexpr const char* Refused = "refused";     // an exception reply
inline constexpr const char* PortLost = "port_lost";  // the line went away meanwhile
inline constexpr const char* AddressTaken = "taken";  // another device answers there
// Taken, but in effect only once the device is switched off and on.
inline constexpr const char* AfterRestart = "after_restart";
inline constexpr const char* NotSupported = "not_supported";  // not for this model
}  // namespace EventOutcome

struct DeviceEvent {
    uint64_t sequence = 0;  // given by the trail: 1, 2, ...
    int64_t utcMilliseconds = 0;
    DeviceEventKind kind = DeviceEventKind::PointCheck;
    bool succeeded = false;
    // How the command ended, as a machine word ("ok", "no_answer",
    // "refused", ...), for the record and its readers.
    std::string outcome;
    std::string user;
    std::string computer;
    std::string program;  // "vorn", "vornctl", "vorn-collector"
    uint8_t address = 0;  // the device's address when it happened
    std::optional<uint16_t> serial;
    // An address or a rate: from what, to what.
    std::optional<uint32_t> from;
    std::optional<uint32_t> to;
    std::optional<ReadingMean> before;
    std::optional<ReadingMean> after;
    std::optional<PointCheckResult> point;

    bool operator==(const DeviceEvent&) const = default;
};

// <folder>/<key>.events, beside <key>.vornj.
std::string eventTrailPath(const std::string& folder, const std::string& key);

// One record: a marker, the length and CRC-32 of the body, the body.
std::vector<uint8_t> encodeEventRecord(const DeviceEvent& event);

// The events of a trail, in order, up to its first record that is torn or
// damaged; intactBytes is where they end, and anything after them is what a
// cut left of an append.
struct EventTrail {
    std::vector<DeviceEvent> events;
    uint64_t intactBytes = 0;
    bool tornTail = false;
};
EventTrail decodeEventTrail(const JournalSource& source);

// Appends `event` to the device's trail and syncs it, numbered after the
// trail's last intact event; a torn tail is cut first. Another program
// appending to the same trail is waited for up to `wait`. The number given.
Failable<uint64_t> appendDeviceEvent(const std::string& folder, const std::string& key,
                                     DeviceEvent event,
                                     std::chrono::milliseconds wait = std::chrono::seconds(3));

// Reads a trail without writing anything; a trail not there yet is empty.
Failable<EventTrail> readDeviceEvents(const std::string& folder, const std::string& key);
// The same, but refused (EWOULDBLOCK) while an append is under way: an event
// read is on the disk, so its number is never given again after a power cut.
// For whoever passes events on.
Failable<EventTrail> readSettledDeviceEvents(const std::string& folder, const std::string& key);

// The events of `from` (a device's, kept under its address before its
// serial number was known) are appended to `to` in their order, numbered
// there, and `from` is removed once they are on the disk. A merge cut short
// is done again by the next one without writing an event twice.
Failable<void> mergeDeviceEvents(const std::string& folder, const std::string& from,
                                 const std::string& to);
