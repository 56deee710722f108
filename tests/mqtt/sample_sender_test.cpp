/*
 * Runs SampleSender against a fake broker and real journal and event files in a scratch folder,
 * and checks what goes out and which position is left on disk. A test fills the folder, starts a
 * sender whose publish callback feeds the broker, then acknowledges by the ids the broker gave
 * out. Freed places in the window let further messages out, and the stored position moves only
 * over an unbroken run of acknowledgements. Restarts are played by building a second sender on the
 * same folder. Waiting is done by polling a condition, since the sender works on its own while the
 * test looks on.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <mutex>

#include "mqtt/AckedPositions.h"
#include "mqtt/EventTrails.h"
#include "mqtt/SampleSender.h"
#include "recording/DeviceEvents.h"
#include "recording/DeviceJournals.h"
#include "support/ScratchFolder.h"

namespace {

using namespace std::chrono_literals;

// The broker's side of the sender: takes every message, acknowledges when told.
class FakeBroker {
  public:
    // A message as the sender handed it over, with the id it must be acknowledged by.
    struct Message {
        std::string topic;
        std::string payload;
        int id;
    };
    // Gives back the message id, or -1 for a message not taken. A refusal uses up no id and
    // records no message, so the ids of taken messages run 1, 2, 3 without holes, whatever was
    // refused between them.
    int publish(const std::string& topic, const std::string& payload) {
        std::lock_guard lock(mutex_);
        if (refusing_) {
            ++refused_;
            return -1;
        }
        messages_.push_back({topic, payload, nextId_});
        return nextId_++;
    }
    // Returns a copy made under the lock, so a test can index it and keep it while the sender goes
    // on publishing.
    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int refusedCount() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    void refuse(bool refusing) {
        std::lock_guard lock(mutex_);
        refusing_ = refusing;
    }

  private:
    // Guards the fields below, which the sender's calls to publish and the test's own reads and
    // switches both touch.
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    int nextId_ = 1;
    bool refusing_ = false;
    int refused_ = 0;
};

// Checks the condition before the deadline, so one that already holds returns without sleeping.
// The long limit matters only to a failing test; false lets the caller assert at its own line.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Appends samples one second apart whose value equals their index. The journals object ends with
// the function, so no writer of this helper is left open when a sender starts on the folder.
void writeJournal(const std::string& folder, const std::string& key, int count,
                  int64_t firstUtc = 1'800'000'000) {
    DeviceJournalsOptions options;
    options.folder = folder;
    DeviceJournals journals(options);
    for (int k = 0; k < count; ++k) {
        journals.append(key, firstUtc + k, static_cast<float>(k), 20.0f, 4321, 1);
    }
}

// Cuts out the digits between the key, 11 characters long with its quotes and colon, and the next
// closing brace. It therefore suits payloads whose sequence is the last field of its object: from
// "sequence":42} it returns 42. Event payloads begin with their sequence and are checked by prefix
// instead.
std::string sequenceOf(const std::string& payload) {
    const size_t at = payload.find("\"sequence\":");
    return payload.substr(at + 11, payload.find('}', at) - at - 11);
}

// A zero storeEvery leaves no interval between stores, so the tests can wait for a position to
// reach the disk right after an acknowledgement.
SampleSender::Options optionsFor(const std::string& folder, size_t inFlight) {
    SampleSender::Options options;
    options.folder = folder;
    options.inFlight = inFlight;
    options.storeEvery = 0ms;
    return options;
}

}  // namespace

TEST(SampleSender, KeepsAtMostItsWindowInFlightAndStoresOnlyUnbrokenAcknowledgements) {
    ScratchFolder folder;
    writeJournal(folder.path(), "sn4321", 10);
    FakeBroker broker;
    // Looks at the folder and not at the sender, so it sees just what a restarted sender would
    // find; nullopt means that no position is stored.
    auto acked = [&] { return readAckedPosition(folder.path(), "sn4321"); };
    {
        SampleSender sender(
            optionsFor(folder.path(), 4), CollectorTopics("vorn", "c"),
            [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
        // The second value is the device's model, which may be absent.
        sender.addDevice({"sn4321", 1008});
        sender.setConnected(true);
        sender.start();
        // No acknowledgement, no more messages: 10 would be there at once.
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 4; }));
        EXPECT_TRUE(waitUntil([&] { return sender.inFlight() == 4; }));
        const auto sent = broker.messages();
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].topic, "vorn/c/sn4321/state");
            EXPECT_EQ(sequenceOf(sent[k].payload), std::to_string(k));
        }
        // The second and third acknowledged before the first: nothing to store.
        sender.acknowledged(sent[1].id);
        // Two acknowledgements free two of the four places, so the total rises from 4 to 6 even
        // though sample 0 still blocks the stored position.
        sender.acknowledged(sent[2].id);
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 6; }));
        EXPECT_EQ(acked(), std::nullopt);
        // The first: the position moves over all three.
        sender.acknowledged(sent[0].id);
        ASSERT_TRUE(waitUntil([&] { return acked() == 2u; }));
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 7; }));
        sender.stop();
    }
    // Samples 3 to 6 were sent but never acknowledged, so stopping must not move the position over
    // them.
    EXPECT_EQ(acked(), 2u);

    // A new sender (after a crash) goes on after the stored position:
    // what was in flight goes out again, in order.
    FakeBroker second;
    SampleSender sender(
        optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return second.publish(t, p); });
    sender.addDevice({"sn4321", 1008});
    sender.setConnected(true);
    sender.start();
    // Ten samples less the three covered by position 2 leaves seven, numbered 3 to 9. The window
    // of 100 lets them all out without an acknowledgement.
    ASSERT_TRUE(waitUntil([&] { return second.messages().size() == 7; }));
    const auto again = second.messages();
    for (size_t k = 0; k < again.size(); ++k) {
        EXPECT_EQ(sequenceOf(again[k].payload), std::to_string(k + 3));
    }
}

TEST(SampleSender, AMessageNotTakenGoesFirstNextTime) {
    ScratchFolder folder;
    writeJournal(folder.path(), "sn1", 5);
    FakeBroker broker;
    SampleSender sender(
        optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
    // Set before start, so the very first attempt meets a refusal.
    broker.refuse(true);
    sender.addDevice({"sn1", std::nullopt});
    sender.setConnected(true);
    sender.start();
    // Waiting for a counted refusal proves that a message was turned away before the broker opens;
    // otherwise the test could pass without a retry.
    ASSERT_TRUE(waitUntil([&] { return broker.refusedCount() > 0; }));
    broker.refuse(false);
    ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 5; }));
    const auto sent = broker.messages();
    for (size_t k = 0; k < sent.size(); ++k) {
        // Sequence 0 in first place shows that the refused sample was tried again ahead of those
        // after it.
        EXPECT_EQ(sequenceOf(sent[k].payload), std::to_string(k));
        // The device was added without a model, which goes out as a JSON null and not as a missing
        // field.
        EXPECT_NE(sent[k].payload.find("\"model\":null"), std::string::npos);
    }
}

// The outcome rides in each record; an older record kept none.
TEST(SampleSender, EachSampleGoesOutWithTheOutcomeItsRecordKeeps) {
    ScratchFolder folder;
    {
        DeviceJournalsOptions options;
        options.folder = folder.path();
        DeviceJournals journals(options);
        // Polls in one second, each at its own millisecond.
        const std::pair<bool, SampleOutcome> polls[] = {
            {true, SampleOutcome::Answered},   {false, SampleOutcome::DamagedReply},
            {false, SampleOutcome::BackedOff}, {false, SampleOutcome::NoAnswer},
            {false, SampleOutcome::Exception}, {false, SampleOutcome::ForeignReply},
            {false, SampleOutcome::PortLost},  {false, SampleOutcome::NotKept},
            {true, SampleOutcome::NotKept},
        };
        // Moves 100 ms per poll, so the nine records share one second and are told apart by .000
        // to .800 alone.
        uint16_t ms = 0;
        for (const auto& [values, outcome] : polls) {
            // NO_VALUE in both readings marks a poll that brought none. With NotKept the readings
            // decide the state: the eighth poll goes out as no_value, the ninth, which has values,
            // as ok.
            journals.append("sn1", 1'800'000'000, values ? 1.0f : NO_VALUE,
                            values ? 2.0f : NO_VALUE, 1, 1, ms, outcome);
            ms += 100;
        }
    }
    FakeBroker broker;
    SampleSender sender(
        optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
    sender.addDevice({"sn1", 7});
    sender.setConnected(true);
    sender.start();
    ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 9; }));
    const auto sent = broker.messages();
    // In the order of the polls above; the two lists must be changed together.
    const char* states[] = {"ok",        "crc_error", "backed_off",
                            "no_answer", "exception", "foreign_reply",
                            "port_lost", "no_value",  "ok"};
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_NE(sent[k].payload.find(std::string("\"state\":\"") + states[k] + "\""),
                  std::string::npos)
            << sent[k].payload;
        char time[40];
        // 1'800'000'000 is 2027-01-15 08:00:00 UTC, and k * 100 repeats the milliseconds given to
        // append, so k = 3 expects .300.
        std::snprintf(time, sizeof time, "\"time\":\"2027-01-15T08:00:00.%03zuZ\"", k * 100);
        EXPECT_NE(sent[k].payload.find(time), std::string::npos) << sent[k].payload;
    }
}

// "Очистить историю" empties a journal while its samples are being sent:
// what comes after goes out at once, and after a restart too, with numbers
// that go on from before, so (serial, sequence) stays a key.
TEST(SampleSender, AClearedJournalGoesOnPublishingWithNewNumbers) {
    ScratchFolder folder;
    DeviceJournalsOptions options;
    options.folder = folder.path();
    auto journals = std::make_unique<DeviceJournals>(options);
    // The index sets a sample's time and value, not its sequence, which the journal assigns.
    // Waiting for the write at the end means the samples are in the file before the next step,
    // such as a clear or a wake.
    const auto append = [&](int from, int count) {
        for (int k = from; k < from + count; ++k) {
            journals->append("sn1", 1'800'000'000 + k, static_cast<float>(k), 20.0f, 1, 1);
        }
        journals->waitWritten();
    };
    // Acknowledges messages as they arrive and is done when at least count were sent and none is
    // in flight. Its counter starts at zero in each call, so the second call on the same broker
    // acknowledges the first 50 ids again.
    const auto sendAndAcknowledge = [&](FakeBroker& broker, SampleSender& sender, size_t count) {
        size_t acknowledged = 0;
        return waitUntil([&] {
            const auto sent = broker.messages();
            for (; acknowledged < sent.size(); ++acknowledged) {
                sender.acknowledged(sent[acknowledged].id);
            }
            return sent.size() >= count && sender.inFlight() == 0;
        });
    };
    auto acked = [&] { return readAckedPosition(folder.path(), "sn1"); };
    std::vector<std::string> sequences;
    {
        FakeBroker broker;
        SampleSender sender(
            optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
            [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
        sender.addDevice({"sn1", 7});
        sender.setConnected(true);
        sender.start();
        append(0, 50);
        ASSERT_TRUE(sendAndAcknowledge(broker, sender, 50));
        // The first 50 are sent and acknowledged by now, so clearing takes away nothing that still
        // had to go out.
        journals->clear("sn1");
        append(50, 30);
        sender.wake("sn1");
        // The broker keeps its earlier messages, so 80 is the 50 from before the clear plus the 30
        // after it.
        ASSERT_TRUE(sendAndAcknowledge(broker, sender, 80)) << broker.messages().size();
        sender.stop();
        for (const auto& m : broker.messages()) {
            sequences.push_back(sequenceOf(m.payload));
        }
    }
    ASSERT_EQ(sequences.size(), 80u);
    // Numbers 0 to 79 without a break: the clear neither restarted the count nor left a hole in
    // it.
    for (size_t k = 0; k < sequences.size(); ++k) {
        EXPECT_EQ(sequences[k], std::to_string(k));
    }
    EXPECT_EQ(acked(), 79u);

    // Restarted: the window and the sender start again on the cleared journal.
    journals = std::make_unique<DeviceJournals>(options);
    append(80, 5);
    FakeBroker broker;
    SampleSender sender(
        optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
    sender.addDevice({"sn1", 7});
    sender.setConnected(true);
    sender.start();
    // The restart's gap and the five: nothing skipped, nothing sent twice.
    ASSERT_TRUE(sendAndAcknowledge(broker, sender, 6));
    const auto sent = broker.messages();
    // The wait accepts six or more; this makes it exactly six, so a sample sent again from before
    // the restart would show.
    ASSERT_EQ(sent.size(), 6u);
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sequenceOf(sent[k].payload), std::to_string(80 + k));
    }
}

// No file may grow (as on a full disk, which does not spare root): every
// device's position fails at every store, and that is told once; once more
// when they are written again.
TEST(SampleSender, APositionThatCannotBeWrittenIsToldOnceAndItsReturnOnce) {
    ScratchFolder folder;
    writeJournal(folder.path(), "sn1", 6);
    writeJournal(folder.path(), "sn2", 6);
    FakeBroker broker;
    // The sender's notice callback fills the list while the test reads it, so both go through this
    // mutex.
    std::mutex mutex;
    std::vector<std::string> notices;
    auto noticesNow = [&] {
        std::lock_guard lock(mutex);
        return notices;
    };
    SampleSender sender(
        optionsFor(folder.path(), 1), CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return broker.publish(t, p); },
        [&](const std::string& line) {
            std::lock_guard lock(mutex);
            notices.push_back(line);
        });
    sender.addDevice({"sn1", 1008});
    sender.addDevice({"sn2", 1008});
    sender.setConnected(true);

    // The limit holds for the whole process, so the journals are written before it is lowered and
    // it is put back before the results are checked.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with EFBIG, the "File too large" in the expected notice.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to zero. The hard limit stays as it was, because an unprivileged
    // process could not raise it again.
    const rlimit none{0, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    sender.start();
    // One in flight: each acknowledgement is stored (and fails) before the
    // message after the next one goes out.
    size_t acked = 0;
    // Acknowledges the oldest message still open and waits for its successor: with acked at 0 it
    // confirms message 0, then waits until two have been sent. It needs a successor to exist, so
    // it cannot serve for the last message.
    auto ackNext = [&] {
        const auto sent = broker.messages();
        sender.acknowledged(sent[acked].id);
        ++acked;
        return waitUntil([&] { return broker.messages().size() > acked; });
    };
    // The result is kept in a flag, since an assertion that returned here would leave the limit
    // and the ignored signal in force.
    bool flowing = waitUntil([&] { return broker.messages().size() == 1; });
    // Eight acknowledgements over two devices give many failed stores, and still just one notice
    // is expected.
    for (int k = 0; flowing && k < 8; ++k) {
        flowing = ackNext();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(flowing);
    const std::vector<std::string> failing = noticesNow();
    ASSERT_EQ(failing.size(), 1u) << testing::PrintToString(failing);
    EXPECT_TRUE(failing[0].ends_with("/positions.acked: cannot be written (File too large)"))
        << failing[0];
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), std::nullopt);

    // Two journals of six samples make 12 messages. Three more rounds bring acked from 8 to 11,
    // with the twelfth message sent and open.
    while (acked < 11) {
        ASSERT_TRUE(ackNext());
    }
    // Nothing follows the twelfth message, so it is acknowledged directly and the stored positions
    // are awaited instead.
    sender.acknowledged(broker.messages()[11].id);
    ASSERT_TRUE(waitUntil([&] {
        return readAckedPosition(folder.path(), "sn1") == 5u &&
               readAckedPosition(folder.path(), "sn2") == 5u;
    }));
    sender.stop();
    const std::vector<std::string> all = noticesNow();
    ASSERT_EQ(all.size(), 2u) << testing::PrintToString(all);
    EXPECT_TRUE(all[1].ends_with("/positions.acked: written again")) << all[1];
}

TEST(SampleSender, EventsGoOnceInOrderAndStoreOnlyUnbrokenAcknowledgements) {
    ScratchFolder folder;
    // Events differ only in their time, by n milliseconds; their order is checked by sequence.
    auto event = [](int n) {
        DeviceEvent e;
        e.utcMilliseconds = 1'800'000'000'000 + n;
        e.kind = DeviceEventKind::ZeroCalibration;
        e.outcome = EventOutcome::Ok;
        e.succeeded = true;
        e.address = 1;
        return e;
    };
    // Event sequences start at 1, unlike those of samples, which start at 0.
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(appendDeviceEvent(folder.path(), "sn4321", event(n)));
    }
    // Events keep their position under a key of their own, derived from the device's.
    auto acked = [&] { return readAckedPosition(folder.path(), eventPositionKey("sn4321")); };
    SampleSender::Options options = optionsFor(folder.path(), 100);
    options.events = true;
    FakeBroker broker;
    {
        SampleSender sender(
            options, CollectorTopics("vorn", "c"),
            [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
        // Not taken at first: nothing is skipped for it.
        broker.refuse(true);
        // No device is added here: the sender comes upon the trail of sn4321 in the folder by
        // itself.
        sender.setConnected(true);
        sender.start();
        ASSERT_TRUE(waitUntil([&] { return broker.refusedCount() > 0; }));
        broker.refuse(false);
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 3; }));
        const auto sent = broker.messages();
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].topic, "vorn/c/sn4321/event");
            EXPECT_TRUE(sent[k].payload.starts_with("{\"sequence\":" + std::to_string(k + 1) + ","))
                << sent[k].payload;
        }
        // Events 2 and 3 are acknowledged while 1 is open, so no position may be stored yet.
        sender.acknowledged(sent[1].id);
        sender.acknowledged(sent[2].id);
        // One appended meanwhile is read once the trail has grown.
        ASSERT_TRUE(appendDeviceEvent(folder.path(), "sn4321", event(4)));
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 4; }));
        EXPECT_EQ(acked(), std::nullopt);
        // Closes the gap: the position jumps to 3 and not to 4, as event 4 is still in flight.
        // That is the one the second sender has to repeat.
        sender.acknowledged(sent[0].id);
        ASSERT_TRUE(waitUntil([&] { return acked() == 3u; }));
        sender.stop();
    }
    // After a restart only what was not acknowledged goes again.
    FakeBroker second;
    SampleSender sender(
        options, CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return second.publish(t, p); });
    sender.setConnected(true);
    sender.start();
    ASSERT_TRUE(waitUntil([&] { return !second.messages().empty(); }));
    // Stopping before the count is checked keeps a late message from slipping in between the two
    // checks below.
    sender.stop();
    ASSERT_EQ(second.messages().size(), 1u);
    EXPECT_TRUE(second.messages()[0].payload.starts_with("{\"sequence\":4,"));
    EXPECT_EQ(broker.messages().size(), 4u);  // and the first sender sent nothing twice
}
