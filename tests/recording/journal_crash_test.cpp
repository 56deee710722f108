// Power cuts at every point of a writer's life, the way file systems are
// tested for crash consistency: every write and sync the writer makes is
// logged, and each simulated cut keeps what a disk may keep. Whatever was
// synced stays; of the writes after the last sync, any subset may have
// reached the platter, torn ones included. Recovery must then deliver no
// sample out of order, none it was not given, and every sample older than
// the sync interval and a margin.
//
// The MQTT sender's reader of the journal (JournalTail) runs beside the
// writer on the same file, and what it hands out counts as published. It
// reads what is not synced yet, under a high-water mark stored ahead of it,
// as the sender does. After a cut the writer, restarted above the mark,
// must never give a published number to another sample, and a reader
// starting after the last published sample must hand out every surviving
// sample after it, then the new ones.
// The journal is emptied once in the middle; what was cleared must not
// come back, and numbering goes on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MemoryJournalIo.h"
#include "mqtt/JournalTail.h"
#include "recording/JournalWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr uint32_t kCapacity = 50;
constexpr auto kSyncInterval = seconds(5);
// A sample this much older than the cut must have survived it.
constexpr auto kDurable = seconds(10);

struct Op {
    enum class Kind { Write, Sync, Truncate } kind;
    uint64_t offset = 0;  // of a write; the new size of a truncate
    std::vector<uint8_t> bytes;
    Clock::time_point at;
};

struct OpLog {
    std::vector<Op> ops;
    Clock::time_point now;
};

// Logs every operation, in order, with the simulated time it was made at.
class RecordingJournalIo : public MemoryJournalIo {
  public:
    RecordingJournalIo(std::shared_ptr<MemoryDisk> disk, std::shared_ptr<OpLog> log)
        : MemoryJournalIo(std::move(disk)), log_(std::move(log)) {}
    Failable<void> writeAt(uint64_t offset, const uint8_t* data, size_t n) override {
        log_->ops.push_back({Op::Kind::Write, offset, {data, data + n}, log_->now});
        return MemoryJournalIo::writeAt(offset, data, n);
    }
    Failable<void> sync() override {
        log_->ops.push_back({Op::Kind::Sync, 0, {}, log_->now});
        return MemoryJournalIo::sync();
    }
    Failable<void> truncate(uint64_t n) override {
        log_->ops.push_back({Op::Kind::Truncate, n, {}, log_->now});
        return MemoryJournalIo::truncate(n);
    }

  private:
    std::shared_ptr<OpLog> log_;
};

struct Appended {
    JournalSample sample;
    Clock::time_point at;
};

struct WriterLog {
    std::vector<Op> ops;
    std::map<uint64_t, Appended> appended;  // by sequence
    // Handed out by the reader: sequence -> how many ops had been made then.
    std::map<uint64_t, size_t> published;
    // High-water marks as stored (synced, before anything above the last
    // one was handed out): how many ops had been made then -> the mark.
    std::vector<std::pair<size_t, uint64_t>> marks;
    // The journal was emptied with numbering at clearedBelow; its ops are
    // [clearFrom, clearTo).
    uint64_t clearedBelow = 0;
    size_t clearFrom = 0;
    size_t clearTo = 0;
    bool marked = false;
};

// Marked: the sender's high-water mark is kept and the writer numbers above
// it after a restart; Unmarked: neither.
enum class Sender { None, Marked, Unmarked };

// Samples the reader hands out at most at once, and how far ahead of them
// its mark goes: small against the ring, so that restarts skip numbers
// within it.
constexpr size_t kRoom = 4;
constexpr uint64_t kMarkAhead = 7;

// Values follow from the sequence, so a sample changed or made up shows.
JournalSample valuesOf(uint64_t seq, int64_t utc) {
    JournalSample s;
    s.utcSeconds = utc;
    s.pressure = 100.0f + static_cast<float>(seq) * 0.125f;
    s.temperature = static_cast<float>(seq % 97) - 40.0f;
    s.device = 4321;
    s.address = static_cast<uint8_t>(1 + seq % 3);
    return s;
}

// One sample a second over several laps of the ring, a restart after a
// pause in the middle (and the gap it writes), the journal emptied, then
// more laps; the sender's reader, if any, reads every few seconds.
WriterLog recordRun(bool skipSyncs, Sender sender = Sender::Marked) {
    auto disk = std::make_shared<MemoryDisk>();
    auto log = std::make_shared<OpLog>();
    log->now = Clock::time_point() + std::chrono::hours(1000);
    WriterLog run;
    run.marked = sender == Sender::Marked;
    int64_t utc = 1'700'000'000;
    const auto open = [&] {
        auto w = std::make_unique<JournalWriter>(std::make_unique<RecordingJournalIo>(disk, log),
                                                 kCapacity, "sn4321", kSyncInterval);
        w->skipSyncsForTest(skipSyncs);
        if (sender == Sender::Marked && !run.marks.empty()) {
            w->numberFrom(run.marks.back().second + 1);
        }
        std::optional<JournalSample> last;
        if (!run.appended.empty()) {
            last = run.appended.rbegin()->second.sample;
        }
        w->open(log->now);
        if (last && w->nextSequence() > last->sequence + 1 &&
            !(isNoValue(last->pressure) && isNoValue(last->temperature))) {
            JournalSample gap = *last;
            gap.sequence = w->nextSequence() - 1;
            gap.utcSeconds = last->utcSeconds + 1;
            gap.pressure = gap.temperature = NO_VALUE;
            run.appended[gap.sequence] = {gap, log->now};
        }
        return w;
    };
    std::unique_ptr<JournalTail> tail;
    if (sender != Sender::None) {
        tail = std::make_unique<JournalTail>("sn4321",
                                             std::make_unique<RecordingJournalIo>(disk, log));
    }
    // As the sender: the mark stored before reading could pass it, and
    // nothing handed out above it.
    const auto publish = [&] {
        for (;;) {
            const uint64_t last = tail->position() + kRoom - 1;
            if (run.marks.empty() || run.marks.back().second < last) {
                run.marks.emplace_back(log->ops.size(), last + kMarkAhead);
            }
            std::optional<uint64_t> above;
            const size_t read = tail->read(kRoom, [&](const JournalSample& r) {
                if (above || r.sequence > run.marks.back().second) {
                    above = above.value_or(r.sequence);
                    return;
                }
                run.published.emplace(r.sequence, log->ops.size());
            });
            if (above) {
                tail->seek(*above);
            } else if (read < kRoom) {
                return;
            }
        }
    };
    const auto tick = [&](JournalWriter& w, int n) {
        for (int k = 0; k < n; ++k) {
            JournalSample s = valuesOf(w.nextSequence(), utc);
            s.sequence = w.nextSequence();
            run.appended[s.sequence] = {s, log->now};
            w.append(s, log->now);
            log->now += seconds(1);
            ++utc;
            if (tail && k % 3 == 0) {
                publish();
            }
        }
    };
    {
        std::unique_ptr<JournalWriter> w = open();
        tick(*w, 137);
    }
    log->now += seconds(40);  // the program is not running
    utc += 40;
    {
        std::unique_ptr<JournalWriter> w = open();
        if (tail && run.marked) {
            tail->mayBeUnnumberedUpTo(run.marks.back().second);
        }
        tick(*w, 81);
        run.clearedBelow = w->nextSequence();
        run.clearFrom = log->ops.size();
        w->clear(log->now);
        run.clearTo = log->ops.size();
        tick(*w, 82);
    }
    run.ops = std::move(log->ops);
    return run;
}

struct Findings {
    int cuts = 0;
    int states = 0;
    int outOfOrder = 0;
    int changed = 0;
    int lost = 0;
    int reused = 0;   // a published number the writer gave another sample
    int skipped = 0;  // a surviving sample the restarted reader did not hand out
    std::string first;
};

void apply(std::vector<uint8_t>& file, const Op& op, size_t keep) {
    if (op.kind == Op::Kind::Truncate) {
        file.resize(op.offset);
        return;
    }
    if (op.kind != Op::Kind::Write || keep == 0) {
        return;
    }
    if (file.size() < op.offset + keep) {
        file.resize(op.offset + keep);
    }
    std::copy(op.bytes.begin(), op.bytes.begin() + static_cast<ptrdiff_t>(keep),
              file.begin() + static_cast<ptrdiff_t>(op.offset));
}

// Recovers one state of the disk after a cut and checks what comes back.
void check(const WriterLog& run, const std::vector<uint8_t>& file, size_t cut, Findings& f) {
    ++f.states;
    const Clock::time_point cutAt =
        cut < run.ops.size() ? run.ops[cut].at : run.ops.back().at + seconds(1);
    uint64_t issued = 0;  // sequences whose write was made before the cut
    for (size_t i = 0; i < cut; ++i) {
        const Op& op = run.ops[i];
        if (op.kind == Op::Kind::Write && op.bytes.size() == kJournalRecordSize) {
            if (const std::optional<JournalSample> r = decodeRecord(op.bytes.data())) {
                issued = std::max(issued, r->sequence + 1);
            }
        }
    }
    RecoveryReport report;
    std::vector<JournalSample> got = recoverAll(file, kCapacity, &report);
    const auto note = [&](int& counter, const std::string& what) {
        if (counter++ == 0 && f.first.empty()) {
            f.first = what + " at cut " + std::to_string(cut);
        }
    };
    // Once the clear has been synced, nothing from before it comes back.
    const bool cleared = cut >= run.clearTo;
    for (const JournalSample& s : got) {
        if (cleared && s.sequence < run.clearedBelow) {
            note(f.changed, "cleared sample " + std::to_string(s.sequence) + " back");
        }
    }
    // The program starts again on what the cut left: its writer numbers
    // past everything published, and its reader goes on after the last
    // sample published, through every survivor, to the new samples.
    std::optional<uint64_t> mark;
    for (const auto& [madeAt, value] : run.marks) {
        if (madeAt <= cut) {
            mark = value;
        }
    }
    std::optional<uint64_t> lastPublished;
    for (const auto& [seq, madeAt] : run.published) {
        if (madeAt <= cut) {
            lastPublished = std::max(seq, lastPublished.value_or(0));
        }
    }
    auto restarted = std::make_shared<MemoryDisk>();
    restarted->bytes = file;
    JournalWriter writer(std::make_unique<MemoryJournalIo>(restarted), kCapacity, "sn4321",
                         kSyncInterval);
    if (run.marked && mark) {
        writer.numberFrom(*mark + 1);
    }
    const uint64_t numberedFrom = writer.open(cutAt).nextSequence;
    for (const auto& [seq, madeAt] : run.published) {
        if (madeAt <= cut && seq >= numberedFrom) {
            note(f.reused, "published sample " + std::to_string(seq) + " numbered again");
        }
    }
    for (int k = 0; k < 3; ++k) {
        writer.append(valuesOf(writer.nextSequence(), 1'800'000'000 + k), cutAt);
    }
    std::vector<uint64_t> expected;
    for (const JournalSample& s : recoverAll(restarted->bytes, kCapacity)) {
        if (!lastPublished || s.sequence > *lastPublished) {
            expected.push_back(s.sequence);
        }
    }
    JournalTail reader("sn4321", std::make_unique<MemoryJournalIo>(restarted));
    if (run.marked && mark) {
        reader.mayBeUnnumberedUpTo(*mark);
    }
    reader.seek(lastPublished ? *lastPublished + 1 : 0);
    std::vector<uint64_t> handed;
    while (reader.read(1000, [&](const JournalSample& s) { handed.push_back(s.sequence); }) > 0) {
    }
    if (handed != expected) {
        note(f.skipped, "restarted reader handed out " + std::to_string(handed.size()) + " of " +
                            std::to_string(expected.size()) + " samples");
    }
    for (size_t i = 0; i < got.size(); ++i) {
        const JournalSample& s = got[i];
        if (i > 0 && (s.sequence <= got[i - 1].sequence || s.utcSeconds <= got[i - 1].utcSeconds)) {
            note(f.outOfOrder, "sample " + std::to_string(s.sequence) + " out of order");
        }
        const auto it = run.appended.find(s.sequence);
        if (it == run.appended.end() || !(it->second.sample == s) || s.sequence >= issued) {
            note(f.changed, "sample " + std::to_string(s.sequence) + " not as appended");
        }
    }
    size_t next = 0;
    for (const auto& [seq, a] : run.appended) {
        if (seq >= issued || seq + kCapacity < issued || a.at >= cutAt - kDurable ||
            (cut > run.clearFrom && seq < run.clearedBelow)) {
            continue;
        }
        while (next < got.size() && got[next].sequence < seq) {
            ++next;
        }
        if (next == got.size() || got[next].sequence != seq) {
            note(f.lost, "sample " + std::to_string(seq) + " lost");
        }
    }
}

// `cuts` power cuts at random points of the run; at each, the synced state
// with every prefix of the writes after it and random subsets of them.
Findings cutAtRandom(const WriterLog& run, int cuts, std::mt19937_64& rng) {
    Findings f;
    std::uniform_int_distribution<size_t> where(0, run.ops.size());
    for (int c = 0; c < cuts; ++c, ++f.cuts) {
        const size_t cut = where(rng);
        size_t lastSync = 0;  // ops before it are on the disk
        for (size_t i = 0; i < cut; ++i) {
            if (run.ops[i].kind == Op::Kind::Sync) {
                lastSync = i + 1;
            }
        }
        std::vector<uint8_t> synced;
        for (size_t i = 0; i < lastSync; ++i) {
            apply(synced, run.ops[i], run.ops[i].bytes.size());
        }
        const size_t pending = cut - lastSync;
        // Every prefix (at most 64 of them, evenly spread).
        const size_t step = pending / 64 + 1;
        for (size_t p = 0; p <= pending; p += step) {
            std::vector<uint8_t> file = synced;
            for (size_t i = lastSync; i < lastSync + p; ++i) {
                apply(file, run.ops[i], run.ops[i].bytes.size());
            }
            check(run, file, cut, f);
        }
        // Random subsets, some writes torn part way.
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> file = synced;
            for (size_t i = lastSync; i < cut; ++i) {
                const Op& op = run.ops[i];
                const unsigned roll = static_cast<unsigned>(rng() % 8);
                if (op.kind == Op::Kind::Truncate || roll < 4) {
                    apply(file, op, op.bytes.size());
                } else if (roll == 4 && !op.bytes.empty()) {
                    apply(file, op, rng() % op.bytes.size());
                }
            }
            check(run, file, cut, f);
        }
    }
    return f;
}

uint64_t crashSeed() {
    if (const char* s = std::getenv("VORN_CRASH_SEED")) {
        return std::strtoull(s, nullptr, 10);
    }
    return std::random_device()();
}

TEST(JournalCrash, APowerCutLosesNothingOlderThanTheSyncInterval) {
    const WriterLog run = recordRun(false);
    ASSERT_GT(run.appended.size(), kCapacity * 5);
    // The restart wrote its gap above the mark, skipping numbers.
    const auto gap = run.appended.upper_bound(136);
    ASSERT_NE(gap, run.appended.end());
    EXPECT_GT(gap->first, 137u);
    EXPECT_EQ(gap->second.sample.pressure, NO_VALUE);

    const uint64_t seed = crashSeed();
    std::mt19937_64 rng(seed);
    const Findings f = cutAtRandom(run, 3000, rng);
    std::cout << "crash seed " << seed << ": " << f.cuts << " cuts, " << f.states
              << " disk states\n";
    EXPECT_EQ(f.outOfOrder, 0) << f.first << " (VORN_CRASH_SEED=" << seed << ")";
    EXPECT_EQ(f.changed, 0) << f.first << " (VORN_CRASH_SEED=" << seed << ")";
    EXPECT_EQ(f.lost, 0) << f.first << " (VORN_CRASH_SEED=" << seed << ")";
    EXPECT_EQ(f.reused, 0) << f.first << " (VORN_CRASH_SEED=" << seed << ")";
    EXPECT_EQ(f.skipped, 0) << f.first << " (VORN_CRASH_SEED=" << seed << ")";
    EXPECT_GT(run.published.size(), run.appended.size() / 2);
}

// Without the mark a cut takes published samples away and the writer numbers
// anew over them: the test must catch that.
TEST(JournalCrash, ASenderWithoutAMarkIsCaught) {
    const WriterLog run = recordRun(false, Sender::Unmarked);
    const uint64_t seed = crashSeed();
    std::mt19937_64 rng(seed);
    const Findings f = cutAtRandom(run, 600, rng);
    EXPECT_GT(f.reused, 0) << "VORN_CRASH_SEED=" << seed;
}

// The same check on a writer whose syncs do nothing must find losses: the
// test above would see a writer that forgot to sync.
TEST(JournalCrash, AWriterThatNeverSyncsIsCaught) {
    const WriterLog run = recordRun(true, Sender::None);
    const uint64_t seed = crashSeed();
    std::mt19937_64 rng(seed);
    const Findings f = cutAtRandom(run, 300, rng);
    std::cout << "crash seed " << seed << ": " << f.cuts << " cuts without syncs\n";
    EXPECT_GT(f.lost, 0) << "VORN_CRASH_SEED=" << seed;
    EXPECT_EQ(f.outOfOrder, 0);
    EXPECT_EQ(f.changed, 0);
}

}  // namespace
