/*
 * Runs SampleSender on real journals in a scratch folder, with a fake broker behind its publish
 * callback. The sender reads samples from the journal and hands them over; the callback returns an
 * id, which the test gives back through acknowledged() whenever it chooses. The end of the
 * unbroken run of acknowledged sequences is stored in a file beside the journals, and a new sender
 * on the same folder goes on from there. The sender works at the same time as the test, so the
 * fake broker locks its state and the tests wait for conditions instead of assuming a moment.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "collector/ScratchFolder.h"
#include "mqtt/AckedSequence.h"
#include "mqtt/SampleSender.h"
#include "recording/DeviceJournals.h"

namespace {

using namespace std::chrono_literals;

// The broker's side of the sender: takes every message, acknowledges when told.
class FakeBroker {
  public:
    struct Message {
        std::string topic;
        std::string payload;
        int id;
    };
    // Ids are given from 1 up, and only to messages that are taken. A refusal returns -1 and
    // leaves nothing but a higher count.
    int publish(const std::string& topic, const std::string& payload) {
        std::lock_guard lock(mutex_);
        if (refusing_) {
            ++refused_;
            return -1;
        }
        messages_.push_back({topic, payload, nextId_});
        return nextId_++;
    }
    // Returns a copy made under the lock, so a test can go through it while the sender adds more.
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
    // Mutable so that the const readers can lock it as well.
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    int nextId_ = 1;
    bool refusing_ = false;
    int refused_ = 0;
};

// Checks before it sleeps, so a condition that already holds costs nothing. The condition is
// called again every 10 ms on the test's own thread and may do work of its own, as the
// acknowledging one below does. After 60 s it gives up with false.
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

// Writes count samples, one second apart, with sequences 0 to count - 1 and the pressure equal to
// the sequence. The journals object is gone on return, so the sender then opens a folder nobody
// writes to.
void writeJournal(const std::string& folder, const std::string& key, int count,
                  int64_t firstUtc = 1'800'000'000) {
    DeviceJournalsOptions options;
    options.folder = folder;
    DeviceJournals journals(options);
    for (int k = 0; k < count; ++k) {
        journals.append(key, firstUtc + k, static_cast<float>(k), 20.0f, 4321, 1);
    }
}

// The name with its quotes and colon is 11 characters long, and the number runs up to the next
// closing brace, so sequence has to be the last field. In {"sequence":42} the name is at 1 and the
// brace at 14: 14 - 1 - 11 = 2 characters, 42.
std::string sequenceOf(const std::string& payload) {
    const size_t at = payload.find("\"sequence\":");
    return payload.substr(at + 11, payload.find('}', at) - at - 11);
}

// The short times keep the tests quick: a stored position is expected soon after its
// acknowledgement, and new samples soon after they are written.
SampleSender::Options optionsFor(const std::string& folder, size_t inFlight) {
    SampleSender::Options options;
    options.folder = folder;
    options.inFlight = inFlight;
    options.storeEvery = 0ms;
    options.lookAgain = 10ms;
    return options;
}

}  // namespace

TEST(SampleSender, KeepsAtMostItsWindowInFlightAndStoresOnlyUnbrokenAcknowledgements) {
    ScratchFolder folder;
    writeJournal(folder.path(), "sn4321", 10);
    FakeBroker broker;
    const std::string acked = ackedSequencePath(folder.path(), "sn4321");
    {
        SampleSender sender(
            optionsFor(folder.path(), 4), CollectorTopics("vorn", "c"),
            [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
        sender.addDevice({"sn4321", 1008});
        sender.setConnected(true);
        sender.start();
        // No acknowledgement, no more messages: 10 would be there at once.
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 4; }));
        // Waited for, not read at once: a message is in the broker's list before publish has
        // returned to the sender, so the sender's own count may be a step behind.
        EXPECT_TRUE(waitUntil([&] { return sender.inFlight() == 4; }));
        const auto sent = broker.messages();
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].topic, "vorn/c/sn4321/state");
            EXPECT_EQ(sequenceOf(sent[k].payload), std::to_string(k));
        }
        // The second and third acknowledged before the first: nothing to store.
        sender.acknowledged(sent[1].id);
        sender.acknowledged(sent[2].id);
        // Two acknowledgements free two places, so 4 + 2 = 6 messages are out. Sequence 0 is still
        // open, and storing 1 or 2 now would lose it if the sender stopped here.
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 6; }));
        EXPECT_EQ(readAckedSequence(acked), std::nullopt);
        // The first: the position moves over all three.
        sender.acknowledged(sent[0].id);
        // Sequences 0, 1 and 2 are now unbroken, so the position goes from nothing straight to 2.
        // One more place is free, which makes 7 messages, with 3 to 6 in flight.
        ASSERT_TRUE(waitUntil([&] { return readAckedSequence(acked) == 2u; }));
        ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 7; }));
        sender.stop();
    }
    // Stopping must not count what is still in flight as delivered.
    EXPECT_EQ(readAckedSequence(acked), 2u);

    // A new sender (after a crash) goes on after the stored position:
    // what was in flight goes out again, in order.
    FakeBroker second;
    SampleSender sender(
        optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return second.publish(t, p); });
    sender.addDevice({"sn4321", 1008});
    sender.setConnected(true);
    sender.start();
    // Ten samples with 2 as the stored position leave 3 to 9, which is 7 messages. The window of
    // 100 holds nothing back this time.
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
    // Refusing before the start makes sure that the very first message is turned down.
    broker.refuse(true);
    sender.addDevice({"sn1", std::nullopt});
    sender.setConnected(true);
    sender.start();
    // Without a refusal actually seen, the test could pass without trying what it is about.
    ASSERT_TRUE(waitUntil([&] { return broker.refusedCount() > 0; }));
    broker.refuse(false);
    ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 5; }));
    const auto sent = broker.messages();
    for (size_t k = 0; k < sent.size(); ++k) {
        // Starting again at 0 shows that the refused sample was neither dropped nor overtaken by
        // the next.
        EXPECT_EQ(sequenceOf(sent[k].payload), std::to_string(k));
        EXPECT_NE(sent[k].payload.find("\"model\":null"), std::string::npos);
    }
}

TEST(SampleSender, AFailedPollGoesOutWithItsReason) {
    ScratchFolder folder;
    {
        DeviceJournalsOptions options;
        options.folder = folder.path();
        DeviceJournals journals(options);
        // Only this sample has values. The other three look alike in the journal and differ just
        // in their second, by which the reasons are found.
        journals.append("sn1", 1'800'000'000, 1.0f, 2.0f, 1, 1);
        journals.append("sn1", 1'800'000'001, NO_VALUE, NO_VALUE, 1, 1);
        journals.append("sn1", 1'800'000'002, NO_VALUE, NO_VALUE, 1, 1);
        journals.append("sn1", 1'800'000'003, NO_VALUE, NO_VALUE, 1, 1);
    }
    FakeBroker broker;
    SampleSender sender(
        optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
        [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
    // Noted before the start, because the sender reads the journal as soon as it runs and a later
    // note could miss its sample.
    sender.noteState("sn1", 1'800'000'001, SampleState::BadCrc);
    sender.noteState("sn1", 1'800'000'002, SampleState::BackedOff);
    sender.addDevice({"sn1", 7});
    sender.setConnected(true);
    sender.start();
    ASSERT_TRUE(waitUntil([&] { return broker.messages().size() == 4; }));
    const auto sent = broker.messages();
    EXPECT_NE(sent[0].payload.find("\"state\":\"ok\""), std::string::npos) << sent[0].payload;
    EXPECT_NE(sent[1].payload.find("\"state\":\"bad crc\""), std::string::npos) << sent[1].payload;
    EXPECT_NE(sent[2].payload.find("\"state\":\"backed off\""), std::string::npos);
    // Nothing noted: the journal tells no reason.
    EXPECT_NE(sent[3].payload.find("\"state\":\"no value\""), std::string::npos);
}

// "Очистить историю" empties a journal while its samples are being sent:
// what comes after goes out at once, and after a restart too, with numbers
// that go on from before, so (serial, sequence) stays a key.
TEST(SampleSender, AClearedJournalGoesOnPublishingWithNewNumbers) {
    ScratchFolder folder;
    DeviceJournalsOptions options;
    options.folder = folder.path();
    // Held by pointer so that the test can put a new object in its place, as a restart would.
    auto journals = std::make_unique<DeviceJournals>(options);
    const auto append = [&](int from, int count) {
        for (int k = from; k < from + count; ++k) {
            journals->append("sn1", 1'800'000'000 + k, static_cast<float>(k), 20.0f, 1, 1);
        }
        // Returns only when the samples are written, so the steps after it know what the journal
        // holds.
        journals->waitWritten();
    };
    // Acknowledges in the order sent while it waits, then asks that nothing is left in flight.
    // Each call starts from the broker's first message, so a second call on the same broker gives
    // the sender the old ids once more.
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
    const std::string acked = ackedSequencePath(folder.path(), "sn1");
    std::vector<std::string> sequences;
    {
        FakeBroker broker;
        SampleSender sender(
            optionsFor(folder.path(), 100), CollectorTopics("vorn", "c"),
            [&](const std::string& t, const std::string& p) { return broker.publish(t, p); });
        sender.addDevice({"sn1", 7});
        sender.setConnected(true);
        sender.start();
        // The sender is already running on an empty folder and is not woken here, so it has to
        // find the new samples by looking again.
        append(0, 50);
        ASSERT_TRUE(sendAndAcknowledge(broker, sender, 50));
        journals->clear("sn1");
        append(50, 30);
        sender.wake("sn1");
        // The broker keeps everything since the start, so the 30 new samples bring the total to 50
        // + 30 = 80.
        ASSERT_TRUE(sendAndAcknowledge(broker, sender, 80)) << broker.messages().size();
        sender.stop();
        for (const auto& m : broker.messages()) {
            sequences.push_back(sequenceOf(m.payload));
        }
    }
    ASSERT_EQ(sequences.size(), 80u);
    // If clearing began the numbers anew, the message at index 50 would carry 0 instead of 50.
    for (size_t k = 0; k < sequences.size(); ++k) {
        EXPECT_EQ(sequences[k], std::to_string(k));
    }
    EXPECT_EQ(readAckedSequence(acked), 79u);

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
    // The wait is content with six or more, so the exact number is checked apart to catch a sample
    // sent twice. The last number used was 79; one gap and five samples take 80 to 85.
    ASSERT_EQ(sent.size(), 6u);
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sequenceOf(sent[k].payload), std::to_string(80 + k));
    }
}
