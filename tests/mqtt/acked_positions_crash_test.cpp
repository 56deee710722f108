// Power cuts during every store of the positions log. A store is synced
// before it returns, so a cut keeps every store before the last one whole;
// of the last one, any prefix of its bytes may be on the disk, torn ones
// included, or a hole of zeros or stale bytes inside it. A rewrite goes to a
// new file that a rename puts in place: a cut leaves the old log with any
// prefix of the new file beside it, or the new log.
//
// After each cut, every position read must be one that was stored, none
// ahead of what was acknowledged when the power went (what the cut store
// held), and none behind what the store before it held.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mqtt/AckedPositions.h"
#include "support/ScratchFolder.h"

namespace {

using Positions = std::map<std::string, uint64_t>;

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Store {
    std::string before;  // the log as the previous store left it
    std::string after;   // and as this one did
    Positions held;      // what the previous store left stored
    Positions acked;     // what this one stored: acknowledged when it ran
};

class Checker {
  public:
    explicit Checker(std::map<std::string, std::set<uint64_t>> stored)
        : stored_(std::move(stored)) {}

    // A cut during `store` left `log` (and `beside` as the rewrite's file).
    void check(const Store& store, const std::string& log, const std::string* beside,
               const std::string& what) {
        const std::string path = ackedPositionsPath(disk_.path());
        put(path, log);
        if (beside) {
            put(path + ".new", *beside);
        } else {
            std::filesystem::remove(path + ".new");
        }
        const Positions read = readAckedPositions(disk_.path());
        for (const auto& [key, sequence] : read) {
            ASSERT_TRUE(stored_[key].contains(sequence)) << what << ": " << key << " " << sequence;
            ASSERT_LE(sequence, store.acked.at(key)) << what << ": " << key;
        }
        for (const auto& [key, sequence] : store.held) {
            ASSERT_TRUE(read.contains(key)) << what << ": " << key;
            ASSERT_GE(read.at(key), sequence) << what << ": " << key;
        }
        ++cuts_;
        // Now and then the next run too: it starts where the cut left it and
        // what it stores is read back.
        if (cuts_ % 97 == 0) {
            ScratchFolder copy;
            put(ackedPositionsPath(copy.path()), log);
            AckedPositions next(copy.path());
            for (const auto& [key, sequence] : read) {
                ASSERT_EQ(next.position(key), sequence) << what;
            }
            ASSERT_TRUE(next.store({{"later", cuts_}}));
            const Positions again = readAckedPositions(copy.path());
            ASSERT_EQ(again.at("later"), cuts_) << what;
            for (const auto& [key, sequence] : read) {
                ASSERT_EQ(again.at(key), sequence) << what;
            }
        }
    }
    uint64_t cuts() const { return cuts_; }

  private:
    std::map<std::string, std::set<uint64_t>> stored_;
    ScratchFolder disk_;
    uint64_t cuts_ = 0;
};

}  // namespace

TEST(AckedPositionsCrash, EveryCutOfEveryStoreKeepsAStoredPositionAtMostOneStoreBehind) {
    std::mt19937 random(20261218);
    const std::vector<std::string> keys = {"sn1", "sn2", "sn4321", "addr17", "sn65535-2"};
    ScratchFolder folder;
    // Small, so that rewrites come often.
    AckedPositions positions(folder.path(), 400);
    std::vector<Store> stores;
    std::map<std::string, std::set<uint64_t>> stored;
    Positions acked;
    for (int k = 0; k < 80; ++k) {
        Store store;
        store.before = contentsOf(positions.path());
        store.held = acked;
        Positions moved;
        for (const std::string& key : keys) {
            if (k == 0 || random() % 3 == 0) {
                acked[key] += 1 + random() % 300;
                moved[key] = acked[key];
                stored[key].insert(acked[key]);
            }
        }
        ASSERT_TRUE(positions.store(moved));
        store.after = contentsOf(positions.path());
        store.acked = acked;
        stores.push_back(std::move(store));
    }

    Checker checker(stored);
    size_t rewrites = 0;
    for (size_t n = 0; n < stores.size(); ++n) {
        const Store& store = stores[n];
        const std::string name = "store " + std::to_string(n);
        const bool appended = !store.before.empty() && store.after.starts_with(store.before);
        if (!appended) {
            ++rewrites;
            for (size_t cut = 0; cut <= store.after.size(); ++cut) {
                const std::string partial = store.after.substr(0, cut);
                checker.check(store, store.before, &partial,
                              name + " new file cut " + std::to_string(cut));
            }
            checker.check(store, store.after, nullptr, name + " renamed");
            continue;
        }
        for (size_t cut = store.before.size(); cut <= store.after.size(); ++cut) {
            const std::string prefix = store.after.substr(0, cut);
            checker.check(store, prefix, nullptr, name + " cut " + std::to_string(cut));
            // A hole inside what this store wrote: zeros, or whatever the
            // blocks held before.
            if (cut > store.before.size()) {
                std::string holed = prefix;
                const size_t from = store.before.size() + random() % (cut - store.before.size());
                const size_t length = 1 + random() % (cut - from);
                const bool zeros = random() % 2 == 0;
                for (size_t at = from; at < from + length; ++at) {
                    holed[at] = zeros ? '\0' : static_cast<char>(random());
                }
                checker.check(
                    store, holed, nullptr,
                    name + " cut " + std::to_string(cut) + " hole at " + std::to_string(from));
            }
        }
    }
    // The first store and the bound's.
    EXPECT_GE(rewrites, 3u);
    EXPECT_GT(checker.cuts(), 3000u);
}
