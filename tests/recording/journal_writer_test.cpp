/*
 * Drives the journal writer through its life on a disk held in memory: opening, appending,
 * syncing, failing, clearing and opening again. The disk is shared, so it outlives a writer and a
 * second one can open the same bytes as after a restart. Tests then read those bytes back through
 * recovery or the header decoder, rather than trusting the writer's own account. A writer must be
 * opened before it takes samples, and time is passed in by hand, so intervals pass without
 * waiting.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "MemoryJournalIo.h"
#include "recording/JournalWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using State = RecoveryReport::HeaderState;

constexpr int64_t kT0 = 1'700'000'000;
// The steady clock decides when a sync is due, while kT0 is the wall time stored in the records;
// the tests advance the two separately.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(10);

// Leaves the sequence at its default, since the writer numbers the samples as it appends them.
JournalSample sampleAt(int64_t utc, float pressure = 101.0f) {
    JournalSample s;
    s.utcSeconds = utc;
    s.pressure = pressure;
    s.temperature = 21.5f;
    s.device = 777;
    s.address = 5;
    return s;
}

// The capacity matters only for a new file or one whose header is lost; otherwise the one found on
// disk holds.
JournalWriter writerOn(const std::shared_ptr<MemoryDisk>& disk, uint32_t capacity = 20) {
    return JournalWriter(std::make_unique<MemoryJournalIo>(disk), capacity, "sn777", seconds(5));
}

TEST(JournalWriter, ANewFileGetsASyncedHeaderBeforeAnyRecord) {
    auto disk = std::make_shared<MemoryDisk>();
    JournalWriter w = writerOn(disk);
    const RecoveryReport r = w.open(kStart);
    EXPECT_EQ(r.header, State::Missing);
    ASSERT_TRUE(w.isOpen());
    EXPECT_EQ(disk->bytes.size(), kJournalHeaderSize);
    // This one sync makes the header durable before a record can follow it.
    EXPECT_EQ(disk->syncs, 1);
    const std::optional<JournalHeader> h = decodeHeader(disk->bytes.data());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->capacity, 20u);
    EXPECT_EQ(h->key, "sn777");
    EXPECT_EQ(w.nextSequence(), 0u);
}

// With one sample a second and a sync interval of 5 s, a sync follows every
// fifth second; the header's sync came first.
TEST(JournalWriter, SyncsWhenTheLastSyncIsAnIntervalOld) {
    auto disk = std::make_shared<MemoryDisk>();
    JournalWriter w = writerOn(disk);
    w.open(kStart);
    std::vector<int> syncsAfter;
    for (int k = 0; k <= 11; ++k) {
        ASSERT_TRUE(w.append(sampleAt(kT0 + k), kStart + seconds(k)));
        syncsAfter.push_back(disk->syncs);
    }
    // The header's sync at second 0 starts the interval, so the appends at seconds 5 and 10 are
    // the ones that sync.
    EXPECT_EQ(syncsAfter, (std::vector<int>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3}));
    // Second 14 is only 4 s after the last sync; at 15 the record of second 11 is still unsynced,
    // so a sync follows.
    EXPECT_TRUE(w.syncIfDue(kStart + seconds(14)));
    EXPECT_EQ(disk->syncs, 3);
    EXPECT_TRUE(w.syncIfDue(kStart + seconds(15)));
    EXPECT_EQ(disk->syncs, 4);
    EXPECT_TRUE(w.syncIfDue(kStart + seconds(30)));
    EXPECT_EQ(disk->syncs, 4) << "nothing new to sync";
}

TEST(JournalWriter, ReopeningMarksTheTimeNotRecordedWithOneGap) {
    struct Case {
        const char* what;
        float lastPressure;
        float lastTemperature;
        // A gap is a record with neither value, so a temperature alone still calls for one, and a
        // journal that already ends in a gap gets no second.
        bool gap;
    } const cases[] = {
        {"ends with a value", 101.0f, 21.5f, true},
        {"ends with a temperature only", NO_VALUE, 21.5f, true},
        {"ends with a gap already", NO_VALUE, NO_VALUE, false},
    };
    for (const Case& c : cases) {
        auto disk = std::make_shared<MemoryDisk>();
        {
            // The block ends this writer before the next one opens the same disk, as a restart
            // would.
            JournalWriter w = writerOn(disk);
            w.open(kStart);
            for (int k = 0; k < 5; ++k) {
                w.append(sampleAt(kT0 + k), kStart + seconds(k));
            }
            JournalSample last = sampleAt(kT0 + 5, c.lastPressure);
            last.temperature = c.lastTemperature;
            // Set so that the gap's NotKept below cannot have been copied from this record.
            last.outcome = SampleOutcome::Answered;
            w.append(last, kStart + seconds(5));
        }
        std::vector<JournalSample> handed;
        JournalWriter w = writerOn(disk);
        const RecoveryReport r =
            w.open(kStart + seconds(100), [&](const JournalSample& s) { handed.push_back(s); });
        EXPECT_EQ(r.header, State::Sound) << c.what;
        // The callback gets what was on disk before; the gap added by the opening is not handed
        // over.
        EXPECT_EQ(handed.size(), 6u) << c.what;
        const std::vector<JournalSample> all = recoverAll(disk->bytes, 20);
        ASSERT_EQ(all.size(), c.gap ? 7u : 6u) << c.what;
        EXPECT_EQ(w.nextSequence(), all.size()) << c.what;
        if (c.gap) {
            const JournalSample& gap = all.back();
            EXPECT_EQ(gap.sequence, 6u);
            // The gap is stamped one second after the last record, not at the time of reopening,
            // which comes 95 s later on the steady clock.
            EXPECT_EQ(gap.utcSeconds, kT0 + 6);
            EXPECT_EQ(gap.pressure, NO_VALUE);
            EXPECT_EQ(gap.temperature, NO_VALUE);
            // Device and address are carried over from the last record.
            EXPECT_EQ(gap.device, 777);
            EXPECT_EQ(gap.address, 5);
            // No poll stands behind it.
            EXPECT_EQ(gap.outcome, SampleOutcome::NotKept);
        }
    }
}

TEST(JournalWriter, ADamagedHeaderIsRewrittenAndTheRecordsKept) {
    auto disk = std::make_shared<MemoryDisk>();
    {
        JournalWriter w = writerOn(disk, 10);
        w.open(kStart);
        for (int k = 0; k < 25; ++k) {
            // Pressure is missing but the temperature is there, so the last record is no gap and
            // the restart must add one.
            w.append(sampleAt(kT0 + k, NO_VALUE), kStart + seconds(k));
        }
    }
    disk->bytes[30] ^= 0xFF;  // inside the key
    const int syncs = disk->syncs;
    // 99 is deliberately wrong: the ring of 10 has to be found from the records, or later appends
    // would land in the wrong slots.
    JournalWriter w = writerOn(disk, 99);
    const RecoveryReport r = w.open(kStart + seconds(60));
    EXPECT_EQ(r.header, State::Damaged);
    EXPECT_EQ(r.capacity, 10u);
    EXPECT_EQ(r.samples, 10u);
    EXPECT_GT(disk->syncs, syncs);
    const std::optional<JournalHeader> h = decodeHeader(disk->bytes.data());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->capacity, 10u);
    EXPECT_EQ(w.capacity(), 10u);
    EXPECT_EQ(w.nextSequence(), 26u) << "25 is the gap of the restart";
    ASSERT_TRUE(w.append(sampleAt(kT0 + 90), kStart + seconds(61)));
    const std::vector<JournalSample> all = recoverAll(disk->bytes, 99);
    ASSERT_EQ(all.size(), 10u);
    // The gap took 25 and the new sample 26, so the ring of 10 now holds 17 to 26, and 15 and 16
    // are overwritten.
    EXPECT_EQ(all.front().utcSeconds, kT0 + 17);
    EXPECT_EQ(all[8].utcSeconds, kT0 + 25);
    EXPECT_EQ(all[8].temperature, NO_VALUE);
    EXPECT_EQ(all.back().utcSeconds, kT0 + 90);
}

TEST(JournalWriter, AFileOfAnotherFormatIsRefusedAndLeftAlone) {
    auto disk = std::make_shared<MemoryDisk>();
    disk->bytes.assign(200, 'x');
    const std::vector<uint8_t> before = disk->bytes;
    JournalWriter w = writerOn(disk);
    const RecoveryReport r = w.open(kStart);
    EXPECT_EQ(r.header, State::OtherFormat);
    EXPECT_FALSE(w.isOpen());
    // A refused file leaves the writer closed, and appending to it fails without touching the
    // bytes.
    EXPECT_FALSE(w.append(sampleAt(kT0), kStart));
    EXPECT_EQ(disk->bytes, before);
    EXPECT_EQ(disk->syncs, 0);
}

// A full disk for ten seconds: the writer refuses until retried, then goes
// on from the last record written; only the outage's samples are missing.
TEST(JournalWriter, AFullDiskLosesOnlyTheOutage) {
    auto disk = std::make_shared<MemoryDisk>();
    JournalWriter w = writerOn(disk, 100);
    w.open(kStart);
    std::vector<int64_t> kept;
    for (int k = 0; k < 60; ++k) {
        const bool full = k >= 30 && k < 40;
        // Set before each append, so the disk has room again from second 40 on.
        disk->failWith = full ? ENOSPC : 0;
        if (k == 40) {
            // The failure sticks although the disk works again; this sample is not stored, so
            // appending it again after retry() leaves no duplicate.
            EXPECT_FALSE(w.append(sampleAt(kT0 + k), kStart + seconds(k))) << "not retried yet";
            ASSERT_TRUE(w.retry());
        }
        const bool ok = w.append(sampleAt(kT0 + k), kStart + seconds(k));
        EXPECT_EQ(ok, !full) << k;
        if (full) {
            ASSERT_TRUE(w.failure());
            EXPECT_EQ(w.failure()->error, ENOSPC);
            EXPECT_EQ(w.failure()->what, MemoryJournalIo::kPath);
        } else {
            kept.push_back(kT0 + k);
        }
    }
    EXPECT_FALSE(w.failed());
    const std::vector<JournalSample> all = recoverAll(disk->bytes, 100);
    std::vector<int64_t> times;
    for (size_t i = 0; i < all.size(); ++i) {
        // Refused samples use up no number: second 29 is record 29 and second 40 is record 30.
        EXPECT_EQ(all[i].sequence, i);
        times.push_back(all[i].utcSeconds);
    }
    EXPECT_EQ(times, kept);
}

// Emptied, the journal keeps its numbering: a number never stands for two
// samples of the device, and the sender, waiting at the old number, goes on.
TEST(JournalWriter, ClearingLeavesAHeaderAndNumberingGoesOn) {
    auto disk = std::make_shared<MemoryDisk>();
    JournalWriter w = writerOn(disk);
    w.open(kStart);
    for (int k = 0; k < 30; ++k) {
        w.append(sampleAt(kT0 + k), kStart + seconds(k));
    }
    const int syncs = disk->syncs;
    ASSERT_TRUE(w.clear(kStart + seconds(31)));
    EXPECT_EQ(disk->bytes.size(), kJournalHeaderSize);
    EXPECT_GT(disk->syncs, syncs);
    const std::optional<JournalHeader> header = decodeHeader(disk->bytes.data());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->firstSequence, 30u);
    EXPECT_EQ(w.nextSequence(), 30u);
    RecoveryReport report;
    EXPECT_TRUE(recoverAll(disk->bytes, 20, &report).empty());
    // With no record left, the next number can only come from the header's first sequence.
    EXPECT_EQ(report.nextSequence, 30u);

    w.append(sampleAt(kT0 + 500), kStart + seconds(32));
    const std::vector<JournalSample> all = recoverAll(disk->bytes, 20);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].utcSeconds, kT0 + 500);
    EXPECT_EQ(all[0].sequence, 30u);

    // Opened again (the program restarted), it goes on from there too.
    JournalWriter again = writerOn(disk);
    again.open(kStart + seconds(40));
    // Record 30 is on disk, so the next number is at least 31; a gap marked by the reopening would
    // take one more.
    EXPECT_GE(again.nextSequence(), 31u);
}

// Cut after the clear's new header but before the old records were cut off:
// they stay out, and numbering goes on from the header's first sequence.
TEST(JournalWriter, RecordsLeftBelowTheFirstSequenceAreNotTheJournals) {
    auto disk = std::make_shared<MemoryDisk>();
    JournalWriter w = writerOn(disk);
    w.open(kStart);
    for (int k = 0; k < 12; ++k) {
        w.append(sampleAt(kT0 + k), kStart + seconds(k));
    }
    std::vector<uint8_t> bytes = disk->bytes;
    // Only the header is replaced, in a copy of the bytes; records 0 to 11 stay in their slots,
    // all below 12.
    encodeHeader({20, "sn777", 12}, bytes.data());
    RecoveryReport report;
    EXPECT_TRUE(recoverAll(bytes, 20, &report).empty());
    EXPECT_EQ(report.header, State::Sound);
    EXPECT_EQ(report.nextSequence, 12u);

    // And a header first at 5 keeps 5 and on.
    encodeHeader({20, "sn777", 5}, bytes.data());
    const std::vector<JournalSample> kept = recoverAll(bytes, 20);
    // Of the records 0 to 11, those from 5 to 11 remain, which makes seven.
    ASSERT_EQ(kept.size(), 7u);
    EXPECT_EQ(kept.front().sequence, 5u);
}

}  // namespace

// A journal of whole seconds (version 2) keeps every record and its
// numbering; its header says version 3 from then on, synced before any new
// record, and new records keep their milliseconds.
TEST(JournalWriter, TakesOverAJournalOfWholeSeconds) {
    auto disk = std::make_shared<MemoryDisk>();
    disk->bytes.resize(kJournalHeaderSize + 3 * kJournalRecordSize);
    // The last two values are the first sequence, 0, and the version, 2.
    encodeHeader({20, "sn777", 0, 2}, disk->bytes.data());
    for (uint64_t k = 0; k < 3; ++k) {
        JournalSample s = sampleAt(kT0 + static_cast<int64_t>(k));
        s.sequence = k;
        // Milliseconds are left at 0, which gives the same bytes as a record of whole seconds.
        encodeRecord(s, disk->bytes.data() + journalSlotOffset(k, 20));
    }
    {
        JournalWriter w = writerOn(disk);
        std::vector<JournalSample> old;
        const RecoveryReport r = w.open(kStart, [&](const JournalSample& s) { old.push_back(s); });
        EXPECT_EQ(r.header, State::Sound);
        ASSERT_EQ(old.size(), 3u);
        EXPECT_EQ(old[2].utcSeconds, kT0 + 2);
        EXPECT_EQ(old[2].milliseconds, 0);
        const std::optional<JournalHeader> h = decodeHeader(disk->bytes.data());
        ASSERT_TRUE(h);
        EXPECT_EQ(h->version, kJournalVersion);
        // The header's new version must be on disk before the append below, or a record with
        // milliseconds could sit under a header of version 2.
        EXPECT_GE(disk->syncs, 1);
        JournalSample next = sampleAt(kT0 + 3);
        next.milliseconds = 250;
        ASSERT_TRUE(w.append(next, kStart));
    }
    std::vector<JournalSample> all;
    recoverJournal(MemoryJournalSource(disk->bytes), 20,
                   [&](const JournalSample& s) { all.push_back(s); });
    ASSERT_EQ(all.size(), 5u);  // the three, the gap after them, the new one
    EXPECT_EQ(all[0].sequence, 0u);
    // The gap takes number 3 and the same second as the new sample, kT0 + 3, so it is the sequence
    // that puts them in order.
    EXPECT_EQ(all[4].sequence, 4u);
    EXPECT_EQ(all[4].utcSeconds, kT0 + 3);
    EXPECT_EQ(all[4].milliseconds, 250);
}
