// The devices' audit trails on real files: their records, numbering, a cut
// at every byte, a trail another program holds, and the merge of a device's
// address trail into its serial number's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "recording/DeviceEvents.h"
#include "recording/EventAuthor.h"
#include "recording/JournalIo.h"
#include "recording/ReadingAverage.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

using Folder = ScratchFolder;

// A file that cannot be opened gives an empty vector, the same as an empty file, because the
// stream iterator is at its end from the start.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating first makes the file exactly as long as the bytes given, so a shorter prefix leaves
// nothing of an older, longer trail behind it. The stream closes on return, before the next append
// opens the file.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Apart from the time, each value is fixed, so two calls with the same time give equal events. The
// cut test counts on that when it encodes calibration(10) again to learn how long the first record
// in the file is.
DeviceEvent calibration(int64_t at) {
    DeviceEvent e;
    e.utcMilliseconds = at;
    e.kind = DeviceEventKind::ZeroCalibration;
    e.succeeded = true;
    e.outcome = "ok";
    e.user = "engineer";
    e.computer = "field-laptop";
    e.program = "vornctl";
    e.address = 7;
    e.serial = 4321;
    e.before = ReadingMean{1.25f, 20.5f, 5};
    e.after = ReadingMean{0.0f, 20.5f, 4};
    return e;
}

// The reading is 0.3 above the reference and `passed` is set by hand, not worked out from the
// tolerance. The user's seven Cyrillic letters take fourteen bytes in UTF-8, so a text handled by
// letters instead of bytes would not read back equal.
DeviceEvent pointCheck(int64_t at, float reference) {
    DeviceEvent e;
    e.utcMilliseconds = at;
    e.kind = DeviceEventKind::PointCheck;
    e.succeeded = true;
    e.outcome = "ok";
    e.user = "инженер";  // the user's own name, whatever its script
    e.computer = "pc";
    e.program = "vorn";
    e.address = 7;
    PointCheckResult point;
    point.run = PointCheckResult::Run::AsLeft;
    point.reference = reference;
    point.reading = reference + 0.3f;
    point.spread = 0.1f;
    point.count = 5;
    point.lower = 0;
    point.upper = 250;
    point.tolerancePercent = 0.5f;
    point.passed = true;
    e.point = point;
    return e;
}

// A failed event, with the user and the computer left out, so that empty texts are encoded as
// well.
DeviceEvent addressChange(int64_t at) {
    DeviceEvent e;
    e.utcMilliseconds = at;
    e.kind = DeviceEventKind::AddressChange;
    e.succeeded = false;
    e.outcome = "no_answer";
    e.program = "vorn";
    e.address = 7;
    e.from = 7;
    e.to = 12;
    return e;
}

// Keeps the events alone. Tests that also need the torn tail or the count of intact bytes call
// decodeEventTrail themselves.
std::vector<DeviceEvent> decodeAll(const std::vector<uint8_t>& bytes) {
    return decodeEventTrail(MemoryJournalSource(bytes)).events;
}

// The events between them cover a calibration, a point check, a failed change, an event with
// nothing set and a text that is too long.
TEST(DeviceEvents, EachFieldSurvivesItsRecord) {
    DeviceEvent longTexts = addressChange(5);
    longTexts.user = std::string(1500, 'u');
    // The first time is in milliseconds and far beyond 32 bits, so a field too narrow for it would
    // show here.
    const std::vector<DeviceEvent> events = {calibration(1'700'000'000'123), pointCheck(2, 62.5f),
                                             addressChange(3), DeviceEvent{}, longTexts};
    std::vector<uint8_t> bytes;
    // The records are laid end to end with nothing between them, so decoding has to find each
    // border from the records themselves. None of the events was given a sequence number, so they
    // must be read whatever number they carry.
    for (const DeviceEvent& e : events) {
        const std::vector<uint8_t> record = encodeEventRecord(e);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    const std::vector<DeviceEvent> read = decodeAll(bytes);
    ASSERT_EQ(read.size(), events.size());
    // The last event is left out of the comparison: its user is cut to 1000 of 1500 bytes, so it
    // cannot equal what was encoded.
    for (size_t k = 0; k + 1 < events.size(); ++k) {
        EXPECT_EQ(read[k], events[k]) << k;
    }
    // A text is kept to its first thousand bytes, the rest of the record whole.
    EXPECT_EQ(read.back().user, std::string(1000, 'u'));
    EXPECT_EQ(read.back().to, 12u);
}

// Numbers run for each key on its own: sn1111 starts at 1 although sn4321 has reached 3 by then.
TEST(DeviceEvents, AppendsAreNumberedInOrderAndPrivate) {
    Folder folder;
    EXPECT_EQ(*appendDeviceEvent(folder.path(), "sn4321", calibration(10)), 1u);
    EXPECT_EQ(*appendDeviceEvent(folder.path(), "sn4321", pointCheck(20, 0)), 2u);
    EXPECT_EQ(*appendDeviceEvent(folder.path(), "sn4321", addressChange(30)), 3u);
    EXPECT_EQ(*appendDeviceEvent(folder.path(), "sn1111", addressChange(40)), 1u);

    const Failable<EventTrail> trail = readDeviceEvents(folder.path(), "sn4321");
    ASSERT_TRUE(trail);
    ASSERT_EQ(trail->events.size(), 3u);
    EXPECT_EQ(trail->events[0].utcMilliseconds, 10);
    EXPECT_EQ(trail->events[1].point->reference, 0.0f);
    EXPECT_EQ(trail->events[2].sequence, 3u);
    EXPECT_FALSE(trail->tornTail);

    // The mask drops the file type from the mode and leaves the permission bits, which must be
    // read and write for the owner and nothing for others.
    struct stat st {};
    ASSERT_EQ(::stat(eventTrailPath(folder.path(), "sn4321").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A device without a trail has an empty one, and reading made none.
    EXPECT_TRUE(readDeviceEvents(folder.path(), "sn9999")->events.empty());
    EXPECT_FALSE(fs::exists(eventTrailPath(folder.path(), "sn9999")));
}

// What a power cut may leave of an append: any prefix of its record. The
// events before it all read back, the torn one never, and the next append
// takes the torn one's place and number.
TEST(DeviceEvents, ACutAtEveryByteKeepsTheWholeEventsBeforeIt) {
    Folder folder;
    ASSERT_TRUE(appendDeviceEvent(folder.path(), "sn4321", calibration(10)));
    ASSERT_TRUE(appendDeviceEvent(folder.path(), "sn4321", pointCheck(20, 125)));
    const std::string path = eventTrailPath(folder.path(), "sn4321");
    // Measured before the third append, this is the offset at which the third record begins.
    const size_t twoEvents = fileBytes(path).size();
    ASSERT_TRUE(appendDeviceEvent(folder.path(), "sn4321", addressChange(30)));
    const std::vector<uint8_t> whole = fileBytes(path);
    // The event encoded here has no number yet, while the one in the file has number 1. Its size
    // serves as the first border because a record's length does not depend on its number.
    const size_t firstEvent = encodeEventRecord(calibration(10)).size();

    // The last round has cut equal to the whole size, so the uncut file is tried as well as the
    // empty one.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::vector<uint8_t> left(whole.begin(), whole.begin() + static_cast<long>(cut));
        // A cut right on a border keeps the event before it: at twoEvents two are left, one byte
        // less leaves one.
        const size_t expected = cut == whole.size() ? 3
                                : cut >= twoEvents  ? 2
                                : cut >= firstEvent ? 1
                                                    : 0;
        ASSERT_EQ(decodeAll(left).size(), expected) << "cut at " << cut;

        // Each round starts from the saved bytes, because the append of the round before has
        // changed the file.
        writeBytes(path, left);
        // Time 99 tells the new event from the torn one of time 30. For a cut one byte into the
        // second record, one event is left and the new one becomes number 2.
        const Failable<uint64_t> number =
            appendDeviceEvent(folder.path(), "sn4321", addressChange(99));
        ASSERT_TRUE(number) << "cut at " << cut;
        EXPECT_EQ(*number, expected + 1) << "cut at " << cut;
        const EventTrail after = *readDeviceEvents(folder.path(), "sn4321");
        ASSERT_EQ(after.events.size(), expected + 1) << "cut at " << cut;
        EXPECT_FALSE(after.tornTail) << "cut at " << cut;
        EXPECT_EQ(after.events.back().utcMilliseconds, 99) << "cut at " << cut;
    }
}

TEST(DeviceEvents, ADamagedRecordEndsWhatIsRead) {
    std::vector<uint8_t> bytes = encodeEventRecord(calibration(10));
    const std::vector<uint8_t> second = encodeEventRecord(pointCheck(20, 50));
    bytes.insert(bytes.end(), second.begin(), second.end());
    // Flipping one bit is sure to change the byte, whatever it held, and leaves the length as it
    // was.
    bytes[bytes.size() - 3] ^= 0x40;  // inside the second body: its CRC fails
    const EventTrail trail = decodeEventTrail(MemoryJournalSource(bytes));
    EXPECT_EQ(trail.events.size(), 1u);
    EXPECT_TRUE(trail.tornTail);
    // The intact bytes end where the damaged record begins, which here is the length of the first
    // record.
    EXPECT_EQ(trail.intactBytes, bytes.size() - second.size());
}

TEST(DeviceEvents, AnotherWriterIsWaitedForThenRefusedAfterTheWait) {
    Folder folder;
    const std::string path = eventTrailPath(folder.path(), "sn4321");
    // Opening the trail's file takes its lock. The holder is in this same process, so the lock
    // must belong to the open file, not to the process, for the append to be kept out.
    Failable<std::unique_ptr<JournalIo>> held = openJournalFile(path);
    ASSERT_TRUE(held);

    // Nobody lets go during these 50 ms, so the append has to give up by itself and say that the
    // file was busy.
    const Failable<uint64_t> refused =
        appendDeviceEvent(folder.path(), "sn4321", calibration(10), std::chrono::milliseconds(50));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EWOULDBLOCK);

    // The lock goes after 200 ms while the append may wait a minute, which leaves a slow machine
    // ample time. Until the join, `held` belongs to this thread alone.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held = SystemFailure{};  // closes the holder's file, and its lock with it
    });
    const Failable<uint64_t> waited =
        appendDeviceEvent(folder.path(), "sn4321", calibration(10), std::chrono::seconds(60));
    release.join();
    ASSERT_TRUE(waited);
    // The refused append wrote nothing and used up no number.
    EXPECT_EQ(*waited, 1u);
}

// What passes events on reads none that an append has written but not yet
// synced: after a power cut that number would be given to another event.
TEST(DeviceEvents, ASettledReadWaitsOutAnAppendUnderWay) {
    Folder folder;
    ASSERT_TRUE(appendDeviceEvent(folder.path(), "sn4321", calibration(10)));
    // The open file plays a writer that has the trail locked in the middle of an append.
    Failable<std::unique_ptr<JournalIo>> held =
        openJournalFile(eventTrailPath(folder.path(), "sn4321"));
    ASSERT_TRUE(held);

    const Failable<EventTrail> settled = readSettledDeviceEvents(folder.path(), "sn4321");
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), EWOULDBLOCK);
    // The plain read takes no notice of the lock and sees the event already there, where the
    // settled read was refused.
    const Failable<EventTrail> plain = readDeviceEvents(folder.path(), "sn4321");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->events.size(), 1u);

    held = SystemFailure{};
    const Failable<EventTrail> after = readSettledDeviceEvents(folder.path(), "sn4321");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->events.size(), 1u);
    // No trail is an empty one here too, not a failure.
    const Failable<EventTrail> none = readSettledDeviceEvents(folder.path(), "sn9999");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->events.empty());
}

TEST(DeviceEvents, AnAddressTrailJoinsTheSerialNumbersOnceEvenWhenMergedAgain) {
    Folder folder;
    ASSERT_TRUE(appendDeviceEvent(folder.path(), "sn4321", calibration(10)));
    ASSERT_TRUE(appendDeviceEvent(folder.path(), "addr7", pointCheck(20, 0)));
    ASSERT_TRUE(appendDeviceEvent(folder.path(), "addr7", pointCheck(30, 250)));
    // Saved now, because the merge removes the file and the test has to put it back.
    const std::vector<uint8_t> addressTrail = fileBytes(eventTrailPath(folder.path(), "addr7"));

    ASSERT_TRUE(mergeDeviceEvents(folder.path(), "addr7", "sn4321"));
    EXPECT_FALSE(fs::exists(eventTrailPath(folder.path(), "addr7")));
    // A merge cut short after its sync: the address trail is still there.
    writeBytes(eventTrailPath(folder.path(), "addr7"), addressTrail);
    // The address trail's events are in the target already, so this merge must add none and still
    // remove the file. Doubles would make five events below instead of three.
    ASSERT_TRUE(mergeDeviceEvents(folder.path(), "addr7", "sn4321"));
    EXPECT_FALSE(fs::exists(eventTrailPath(folder.path(), "addr7")));

    const EventTrail trail = *readDeviceEvents(folder.path(), "sn4321");
    ASSERT_EQ(trail.events.size(), 3u);
    EXPECT_EQ(trail.events[0].kind, DeviceEventKind::ZeroCalibration);
    EXPECT_EQ(trail.events[1].point->reference, 0.0f);
    EXPECT_EQ(trail.events[2].point->reference, 250.0f);
    // This event was number 2 in the address trail. The merge numbers it anew after the target's
    // own.
    EXPECT_EQ(trail.events[2].sequence, 3u);
    // Nothing to merge is no failure.
    EXPECT_TRUE(mergeDeviceEvents(folder.path(), "addr9", "sn4321"));
}

}  // namespace

namespace {

TEST(ReadingAverage, MeansTheReadingsAndSpansTheirPressures) {
    ReadingAverage average;
    EXPECT_TRUE(average.empty());
    // Without readings the mean is the default one and the spread is zero, so there is no division
    // by a count of zero.
    EXPECT_EQ(average.mean(), ReadingMean{});
    EXPECT_EQ(average.pressureSpread(), 0.0f);
    for (const auto& [pressure, temperature] :
         {std::pair{101.0f, 20.0f}, {99.0f, 22.0f}, {103.0f, 21.0f}, {97.0f, 21.0f}}) {
        average.add(pressure, temperature);
    }
    // The pressures add up to 400 and the temperatures to 84, over 4 readings. These values are
    // exact in a float, so they can be compared for equality.
    EXPECT_EQ(average.mean(), (ReadingMean{100.0f, 21.0f, 4}));
    // 103 less 97. The extremes come third and fourth, so first less last, which is 4, would be
    // caught.
    EXPECT_EQ(average.pressureSpread(), 6.0f);
}

TEST(EventAuthor, StampsTheEventWithNowAndTheAccount) {
    // Taken before the event is made, so the event's time cannot be earlier unless the clock is
    // set back. The minute allowed below covers a slow machine.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const DeviceEvent event = authoredEvent(DeviceEventKind::ZeroCalibration, "vornctl");
    EXPECT_EQ(event.kind, DeviceEventKind::ZeroCalibration);
    EXPECT_EQ(event.program, "vornctl");
    EXPECT_GE(event.utcMilliseconds, now);
    EXPECT_LT(event.utcMilliseconds, now + 60'000);
    // Both names depend on the machine that runs the test, so nothing more than their presence can
    // be checked.
    EXPECT_FALSE(event.user.empty());
    EXPECT_FALSE(event.computer.empty());
}

}  // namespace
