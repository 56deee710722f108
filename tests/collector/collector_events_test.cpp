// Each device's audit trail goes out through the real vorn-collector to
// Debian's mosquitto, each event once.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "collector/BrokerProcess.h"
#include "collector/CollectorSetup.h"
#include "collector/TestSubscriber.h"
#include "mqtt/AckedPositions.h"
#include "mqtt/EventTrails.h"
#include "recording/DeviceEvents.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Generous: a slow, busy machine must pass.
constexpr auto kLong = 120s;

// Starts the collector as a child process with one line, device 1 and the name "test", the name
// the topic filter in eventsOf relies on. A second object on the same folder stands for a
// collector started again.
class CollectorRun {
  public:
    CollectorRun(const BrokerProcess& broker, const std::string& line, const std::string& journal)
        : program_(COLLECTOR_PATH, {"--broker", broker.url(), "--user", broker.options().user,
                                    "--password-file", broker.passwordFile(), "--line", line,
                                    "--journal", journal, "--name", "test", "--device", "1"}) {}
    // Sends the signal and returns the exit status: 0 for a clean end on SIGTERM, 128 plus the
    // signal number when the signal killed it.
    int stop(int signal) { return program_.stop(signal); }
    std::string err() const { return program_.err(); }

  private:
    BackgroundProgram program_;
};

// The device is the key taken from the topic, such as sn4321, not the serial in the payload, which
// may be null.
struct Received {
    std::string device;
    json payload;
};

// The event messages so far, in arrival order.
std::vector<Received> eventsOf(const std::vector<TestSubscriber::Message>& messages) {
    const std::string head = "vorn/test/";
    std::vector<Received> events;
    for (const auto& m : messages) {
        if (m.topic.starts_with(head) && m.topic.ends_with("/event")) {
            // The 6 is the length of "/event": of the 22 characters of vorn/test/sn4321/event, 10
            // of head and 6 of tail go, which leaves sn4321.
            events.push_back({m.topic.substr(head.size(), m.topic.size() - head.size() - 6),
                              json::parse(m.payload)});
        }
    }
    return events;
}

// Keeps arrival order and repeats, so that comparing the result with oneTo shows a lost, doubled
// or misplaced event alike.
std::vector<uint64_t> sequencesOf(const std::vector<Received>& events, const std::string& device) {
    std::vector<uint64_t> out;
    for (const Received& r : events) {
        if (r.device == device) {
            out.push_back(r.payload.at("sequence").get<uint64_t>());
        }
    }
    return out;
}

std::vector<uint64_t> oneTo(uint64_t last) {
    std::vector<uint64_t> out;
    for (uint64_t k = 1; k <= last; ++k) {
        out.push_back(k);
    }
    return out;
}

// Leaves from, to and point unset, which the JSON must show as null. The fractions are exact in
// binary, so the published numbers can be compared for equality.
DeviceEvent calibration(int64_t when) {
    DeviceEvent e;
    e.utcMilliseconds = when;
    e.kind = DeviceEventKind::ZeroCalibration;
    e.succeeded = true;
    e.outcome = EventOutcome::Ok;
    e.user = "ivanov";
    e.computer = "bench-2";
    e.program = "vornctl";
    e.address = 1;
    e.serial = 4321;
    e.before = ReadingMean{0.5f, 20.25f, 5};
    e.after = ReadingMean{0, 20.5f, 6};
    return e;
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: after a failed append
// the calling test is marked failed but runs on.
void append(const std::string& folder, const std::string& key, const DeviceEvent& event) {
    ASSERT_TRUE(appendDeviceEvent(folder, key, event));
}

// Waits for at least the count, and a repeated event counts too. A true result therefore does not
// prove single delivery; the comparisons with oneTo at the end of each test do that.
bool holds(const TestSubscriber& subscriber, const std::string& device, size_t count) {
    return subscriber.waitFor(
        [&](const auto& m) { return sequencesOf(eventsOf(m), device).size() >= count; }, kLong);
}

TEST(CollectorEvents, EveryTrailOfTheFolderGoesOutWithItsFields) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    // The subscription must stand before the collector starts, or its first events could go out
    // with nobody listening.
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321"});
    ScratchFolder scratch;
    const std::string folder = scratch.file("journal");
    std::filesystem::create_directories(folder);

    append(folder, "sn4321", calibration(1765846923456));
    // The succeeded flag, serial, before and after stay at their defaults, so this event checks
    // that they go out as false and null.
    DeviceEvent moved;
    moved.utcMilliseconds = 1765846924000;
    moved.kind = DeviceEventKind::AddressChange;
    moved.outcome = EventOutcome::NoAnswer;
    moved.user = "petrov";
    moved.computer = "plc-room";
    moved.program = "vorn";
    moved.address = 1;
    moved.from = 1;
    moved.to = 5;
    append(folder, "sn4321", moved);
    // A device this collector does not poll: its trail is in the folder all the same.
    DeviceEvent check;
    check.utcMilliseconds = 1765846925001;
    check.kind = DeviceEventKind::PointCheck;
    check.succeeded = true;
    check.outcome = EventOutcome::Ok;
    check.program = "vornctl";
    check.address = 7;
    check.serial = 77;
    check.point =
        PointCheckResult{PointCheckResult::Run::AsLeft, 100, 101.25f, 0.5f, 8, 0, 250, 0.5f, false};
    append(folder, "sn77", check);

    CollectorRun collector(broker, sim.port(), folder);
    // The two trails are awaited separately, since nothing here fixes the order between devices,
    // only within one.
    ASSERT_TRUE(holds(subscriber, "sn4321", 2)) << collector.err();
    ASSERT_TRUE(holds(subscriber, "sn77", 1)) << collector.err();

    const std::vector<Received> events = eventsOf(subscriber.messages());
    std::vector<json> first;
    for (const Received& r : events) {
        if (r.device == "sn4321") {
            first.push_back(r.payload);
        }
    }
    ASSERT_EQ(first.size(), 2u);
    // This comparison ignores the order of keys and takes 0 and 0.0 as equal, so the order is
    // checked on the raw text further down.
    EXPECT_EQ(first[0], json::parse(R"({"sequence":1,"time":"2025-12-16T01:02:03.456Z",
        "kind":"zero_calibration","outcome":"ok","succeeded":true,"user":"ivanov",
        "computer":"bench-2","program":"vornctl","address":1,"serial":4321,"from":null,
        "to":null,"before":{"pressure":0.5,"temperature":20.25,"count":5},
        "after":{"pressure":0,"temperature":20.5,"count":6},"point":null})"));
    EXPECT_EQ(first[1], json::parse(R"({"sequence":2,"time":"2025-12-16T01:02:04.000Z",
        "kind":"address_change","outcome":"no_answer","succeeded":false,"user":"petrov",
        "computer":"plc-room","program":"vorn","address":1,"serial":null,"from":1,"to":5,
        "before":null,"after":null,"point":null})"));
    // Keys in this order, as a reader of the text sees them.
    for (const auto& m : subscriber.messages()) {
        if (m.topic == "vorn/test/sn4321/event") {
            EXPECT_TRUE(m.payload.starts_with(
                R"({"sequence":1,"time":"2025-12-16T01:02:03.456Z","kind":"zero_calibration",)"
                R"("outcome":"ok","succeeded":true,"user":"ivanov",)"))
                << m.payload;
            // Only the first event of sn4321 has sequence 1 and this time, so the loop ends after
            // it.
            break;
        }
    }
    json point;
    for (const Received& r : events) {
        if (r.device == "sn77") {
            point = r.payload;
        }
    }
    EXPECT_EQ(point.at("kind"), "point_check");
    // The two errors are not in the event but worked out from it: 101.25 - 100 gives 1.25 kPa, and
    // 1.25 of the span 0 to 250 is 0.5 percent.
    EXPECT_EQ(point.at("point"), json::parse(R"({"run":"as_left","reference":100,
        "reading":101.25,"spread":0.5,"count":8,"lower":0,"upper":250,"error_kpa":1.25,
        "error_percent":0.5,"tolerance":0.5,"passed":false})"));

    // An event appended meanwhile, by another program writing the folder.
    DeviceEvent later = calibration(1765846999000);
    // A kind not used before in this trail shows that the message is the new event and not an old
    // one sent again.
    later.kind = DeviceEventKind::RangeCalibration;
    append(folder, "sn4321", later);
    ASSERT_TRUE(holds(subscriber, "sn4321", 3)) << collector.err();
    const std::vector<Received> after = eventsOf(subscriber.messages());
    // The last arrival can only be the new event, as the three earlier ones were received before
    // it was appended.
    EXPECT_EQ(after.back().payload.at("kind"), "range_calibration");
    EXPECT_EQ(after.back().payload.at("sequence"), 3);

    EXPECT_EQ(collector.stop(SIGTERM), 0);
    // Read after the collector has ended, so that a repeat sent late would still show as a doubled
    // number.
    EXPECT_EQ(sequencesOf(eventsOf(subscriber.messages()), "sn4321"), oneTo(3));
    EXPECT_EQ(sequencesOf(eventsOf(subscriber.messages()), "sn77"), oneTo(1));
}

TEST(CollectorEvents, EventsOfAnOutageArriveInOrderOnceEach) {
    BrokerProcess::Options options;
    options.persistence = true;  // the subscriber's session waits for it too
    BrokerProcess broker(options);
    auto subscriberOptions = subscriberFor(broker);
    // The broker finds a kept session by its client id, so the id must be fixed for the subscriber
    // to get its old session back after the restart.
    subscriberOptions.clientId = "event-watcher";
    TestSubscriber subscriber(subscriberOptions);
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321"});
    ScratchFolder scratch;
    const std::string folder = scratch.file("journal");
    std::filesystem::create_directories(folder);
    for (int k = 0; k < 2; ++k) {
        append(folder, "sn4321", calibration(1765846923456 + k));
    }
    CollectorRun collector(broker, sim.port(), folder);
    ASSERT_TRUE(holds(subscriber, "sn4321", 2)) << collector.err();
    // The subscriber may have an event before the collector has noted its acknowledgement.
    // Stopping the broker in that gap could have events 1 and 2 sent again, and the exact list at
    // the end would fail.
    ASSERT_TRUE(waitUntil(
        [&] { return readAckedPosition(folder, eventPositionKey("sn4321")) == 2u; }, kLong));

    broker.stop();
    // With the broker down, 38 more events get the sequences 3 to 40, and the collector has to
    // catch up on them from the folder.
    for (int k = 2; k < 40; ++k) {
        append(folder, "sn4321", calibration(1765846923456 + k));
    }
    broker.start();

    ASSERT_TRUE(holds(subscriber, "sn4321", 40)) << collector.err() << broker.log();
    EXPECT_EQ(collector.stop(SIGTERM), 0);
    EXPECT_EQ(sequencesOf(eventsOf(subscriber.messages()), "sn4321"), oneTo(40));
}

TEST(CollectorEvents, AKilledCollectorSendsNothingAcknowledgedAgain) {
    BrokerProcess broker({});
    TestSubscriber subscriber(subscriberFor(broker));
    ASSERT_TRUE(subscriber.waitSubscribed(1, kLong));
    SimProcess sim({"addr=1,model=1008,serial=4321"});
    ScratchFolder scratch;
    const std::string folder = scratch.file("journal");
    std::filesystem::create_directories(folder);
    for (int k = 0; k < 5; ++k) {
        append(folder, "sn4321", calibration(1765846923456 + k));
    }
    {
        CollectorRun first(broker, sim.port(), folder);
        ASSERT_TRUE(holds(subscriber, "sn4321", 5)) << first.err();
        // As in the outage test, the stored position has to reach the last event first: a kill
        // before that would leave the second run right to send an event again.
        ASSERT_TRUE(waitUntil(
            [&] { return readAckedPosition(folder, eventPositionKey("sn4321")) == 5u; }, kLong));
        // SIGKILL cannot be caught, so nothing can be saved on the way out; the second run has
        // only what was already in the folder.
        EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
    }
    // Appended while no collector runs, these become sequences 6 and 7, the only ones the second
    // run may send.
    for (int k = 5; k < 7; ++k) {
        append(folder, "sn4321", calibration(1765846923456 + k));
    }
    CollectorRun second(broker, sim.port(), folder);
    ASSERT_TRUE(holds(subscriber, "sn4321", 7)) << second.err();
    EXPECT_EQ(second.stop(SIGTERM), 0);
    // A second run that began at the start of the trail would put 1 to 5 in this list twice.
    EXPECT_EQ(sequencesOf(eventsOf(subscriber.messages()), "sn4321"), oneTo(7));
}

}  // namespace
