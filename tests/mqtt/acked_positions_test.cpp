/*
 * Exercises the append-only log that keeps an acknowledged position and a high-water mark per key.
 * Most tests store through an AckedPositions object and then read the folder back with the free
 * functions, so that what is on the disk is checked apart from what the object holds in memory.
 * The helpers look at the file itself: its bytes, its inode and the number of files beside it tell
 * an append from a rewrite. Each test works in a ScratchFolder of its own, so no log carries over
 * from one to another.
 */
#include "mqtt/AckedPositions.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ScratchFolder.h"

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An append keeps the inode, while a new file renamed into place brings another. Gives 0 when the
// path cannot be examined.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Counts every entry directly in the folder, so a rewrite's file left behind would show up as a
// second one.
size_t filesIn(const std::string& folder) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    return files;
}

}  // namespace

// Fixes the format byte by byte: a change here means that logs already on a disk read differently.
// The numbers are stored low byte first, which the distinct bytes make visible. None of them is
// zero, because adding a literal to a string stops at its first zero byte.
TEST(AckedPositions, RecordsAreTheKeyThePositionTheMarkAndTheirCrc) {
    ScratchFolder folder;
    EXPECT_EQ(ackedPositionsPath(folder.path()), folder.path() + "/positions.acked");
    AckedPositions positions(folder.path());
    ASSERT_TRUE(
        positions.store({{"sn1", 0x0102030405060708ull}}, {{"sn1", 0x0a0b0c0d0e0f1010ull}}));
    // Which count (both), the two, the CRC-32 of the bytes before it, as zlib
    // has it.
    const std::string expected = std::string("VORNACK2") + "\x03sn1\x03" +
                                 "\x08\x07\x06\x05\x04\x03\x02\x01" +
                                 "\x10\x10\x0f\x0e\x0d\x0c\x0b\x0a" + "\xb0\x95\x6a\x43";
    EXPECT_EQ(contentsOf(positions.path()), expected);
}

// A mark and a position stored apart both stay; a mark never goes down.
TEST(AckedPositions, MarksAndPositionsAreKeptApartAndMarksOnlyRise) {
    ScratchFolder folder;
    {
        AckedPositions positions(folder.path());
        // The first map holds positions, the second marks. A mark alone must not make a position
        // appear, so sn1 still has none after this.
        ASSERT_TRUE(positions.store({}, {{"sn1", 300}, {"sn2", 40}}));
        EXPECT_EQ(positions.position("sn1"), std::nullopt);
        // The lower mark, 10 against 40, is no error: the store succeeds and 40 stays.
        ASSERT_TRUE(positions.store({{"sn1", 20}}, {{"sn2", 10}}));
        EXPECT_EQ(positions.highWater("sn2"), 40u);
    }
    EXPECT_EQ(readAckedPositions(folder.path()), (std::map<std::string, uint64_t>{{"sn1", 20}}));
    // The record that brought sn1 its position came after its mark, and must not wipe out the 300.
    const std::map<std::string, uint64_t> marks{{"sn1", 300}, {"sn2", 40}};
    EXPECT_EQ(readHighWaterMarks(folder.path()), marks);
    // Numbering goes on one above the mark, 300 + 1 for sn1, and starts at 0 for a key without
    // one.
    const auto numberFrom = numberingAboveSent(folder.path());
    EXPECT_EQ(numberFrom("sn1"), 301u);
    EXPECT_EQ(numberFrom("sn3"), 0u);
}

TEST(AckedPositions, AStoreAppendsWhatMovedAndTheLastRecordWins) {
    ScratchFolder folder;
    const std::string path = ackedPositionsPath(folder.path());
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), std::nullopt);
    {
        AckedPositions positions(folder.path());
        // Position 0 is a stored value like any other, distinct from having none.
        ASSERT_TRUE(positions.store({{"sn1", 0}, {"sn2", 5}}));
        const ino_t inode = inodeOf(path);
        const size_t size = contentsOf(path).size();
        ASSERT_TRUE(positions.store({{"sn1", 18446744073709551615ull}}));
        // One record more in the same file: no new file, no rename.
        EXPECT_EQ(inodeOf(path), inode);
        // Key length, key, which count, position, mark and CRC: 25 bytes. The mark's eight bytes
        // are there although only a position was stored.
        EXPECT_EQ(contentsOf(path).size(), size + 1 + 3 + 1 + 8 + 8 + 4);
        EXPECT_EQ(positions.position("sn1"), 18446744073709551615ull);
        EXPECT_EQ(positions.position("sn3"), std::nullopt);
    }
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), 18446744073709551615ull);
    EXPECT_EQ(readAckedPosition(folder.path(), "sn2"), 5u);
    // A new object must take up what the earlier one left in the log.
    AckedPositions again(folder.path());
    EXPECT_EQ(again.position("sn1"), 18446744073709551615ull);
    EXPECT_EQ(again.position("sn2"), 5u);
    EXPECT_EQ(filesIn(folder.path()), 1u);  // no temporary file left beside it
}

TEST(AckedPositions, ALongLogIsRewrittenWithWhatItHolds) {
    ScratchFolder folder;
    AckedPositions positions(folder.path(), 200);
    const std::string path = positions.path();
    ASSERT_TRUE(positions.store({{"sn1", 1}, {"sn2", 1}}));
    // The 8 bytes at the head and two records of 25: 58 bytes.
    const size_t whole = contentsOf(path).size();
    size_t previous = whole;
    int rewrites = 0;
    for (uint64_t k = 2; k < 40; ++k) {
        ASSERT_TRUE(positions.store({{"sn1", k}}));
        const size_t size = contentsOf(path).size();
        EXPECT_LE(size, 200u) << k;
        // Appending only grows the file, so a smaller one was rewritten. It then holds one record
        // for each of the two keys, hence the first size again. From 58 bytes five appends fit
        // (183); a sixth would make 208, over the bound of 200.
        if (size < previous) {
            EXPECT_EQ(size, whole) << k;
            ++rewrites;
        }
        previous = size;
    }
    EXPECT_GE(rewrites, 2);
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), 39u);
    // sn2 was stored just once, before the loop: a rewrite has to carry over keys that the store
    // causing it does not name.
    EXPECT_EQ(readAckedPosition(folder.path(), "sn2"), 1u);
    EXPECT_EQ(filesIn(folder.path()), 1u);
}

// A torn tail ends reading; the next run's first store rewrites the log, so
// what it stores after is read again.
TEST(AckedPositions, ATornTailIsDroppedAndWrittenOver) {
    ScratchFolder folder;
    const std::string path = ackedPositionsPath(folder.path());
    {
        AckedPositions positions(folder.path());
        ASSERT_TRUE(positions.store({{"sn1", 10}, {"sn2", 20}}));
        ASSERT_TRUE(positions.store({{"sn1", 11}}));
    }
    std::string torn = contentsOf(path);
    // The last byte belongs to the CRC of the record with 11. The first of the nine zeros below
    // takes its place, so the record has its full length and only the CRC gives it away. Reading
    // falls back to the 10 before it.
    torn.resize(torn.size() - 1);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << torn << std::string(9, '\0');
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), 10u);
    AckedPositions positions(folder.path());
    EXPECT_EQ(positions.position("sn1"), 10u);
    ASSERT_TRUE(positions.store({{"sn2", 21}}));
    ASSERT_TRUE(positions.store({{"sn1", 12}}));
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), 12u);
    EXPECT_EQ(readAckedPosition(folder.path(), "sn2"), 21u);
}

// An earlier version's <key>.acked keeps its position until the log has one.
TEST(AckedPositions, AnOldFileCountsForAKeyTheLogDoesNotHold) {
    ScratchFolder folder;
    std::ofstream(folder.file("sn1.acked")) << "41\n";
    std::ofstream(folder.file("sn2.acked")) << "7\n";
    AckedPositions positions(folder.path());
    EXPECT_EQ(positions.position("sn1"), 41u);
    ASSERT_TRUE(positions.store({{"sn1", 50}}));
    // The old file changes after the log has a position for sn1: the log's 50 stands.
    std::ofstream(folder.file("sn1.acked")) << "45\n";
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), 50u);
    EXPECT_EQ(readAckedPosition(folder.path(), "sn2"), 7u);
    EXPECT_EQ(contentsOf(folder.file("sn2.acked")), "7\n");  // not written any more

    // Only plain digits that fit 64 bits count. Nothing at all, a trailing letter, a sign, a
    // leading space or a number too large gives no position rather than a part of one.
    for (const char* text : {"", "\n", "12a\n", "-1\n", " 5\n", "99999999999999999999\n"}) {
        std::ofstream(folder.file("sn3.acked")) << text;
        EXPECT_EQ(readAckedPosition(folder.path(), "sn3"), std::nullopt) << text;
    }
}

TEST(AckedPositions, WhatCannotBeStoredFailsAndKeepsTheOld) {
    ScratchFolder folder;
    AckedPositions missing(folder.path() + "/missing");
    const Failable<void> notStored = missing.store({{"k", 5}});
    ASSERT_FALSE(notStored);
    EXPECT_EQ(notStored.error(), ENOENT);
    EXPECT_EQ(notStored.failure().what, missing.path());
    // A failed store must not show up in memory either, or the object would report a position the
    // disk does not have.
    EXPECT_EQ(missing.position("k"), std::nullopt);

    AckedPositions positions(folder.path());
    ASSERT_TRUE(positions.store({{"k", 5}}));
    // One bad key fails the whole store: k stays at 5 though its own entry was fine. The length is
    // kept in one byte, so 255 characters is the longest key, and an empty one is refused too.
    const Failable<void> tooLong = positions.store({{"k", 6}, {std::string(256, 'x'), 1}});
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error(), EINVAL);
    EXPECT_FALSE(positions.store({{"", 1}}));
    EXPECT_EQ(positions.position("k"), 5u);
    EXPECT_TRUE(positions.store({{std::string(255, 'x'), 1}}));
    EXPECT_EQ(readAckedPosition(folder.path(), std::string(255, 'x')), 1u);
    EXPECT_EQ(readAckedPosition(folder.path(), "k"), 5u);
}

// A store cut short by a full disk leaves part of its records behind: they
// are not read, and the next store still is.
TEST(AckedPositions, AStoreCutShortIsNotReadAndTheNextIs) {
    ScratchFolder folder;
    AckedPositions positions(folder.path());
    ASSERT_TRUE(positions.store({{"sn1", 1}, {"sn2", 1}}));
    const size_t size = contentsOf(positions.path()).size();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with EFBIG instead.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Room for 5 of the 50 bytes that the two records need. The hard limit stays as it was, so
    // that the soft one can be raised again.
    const rlimit room{size + 5, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &room), 0);
    const Failable<void> stored = positions.store({{"sn1", 2}, {"sn2", 2}});
    // Both are put back before the first assertion that could leave the test, or later tests would
    // run under the small limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), EFBIG);
    EXPECT_EQ(positions.position("sn1"), 1u);
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), 1u);

    // The 5 bytes left over must not stand between the reader and this record, nor bring back
    // sn1's failed 2.
    ASSERT_TRUE(positions.store({{"sn2", 3}}));
    EXPECT_EQ(readAckedPosition(folder.path(), "sn1"), 1u);
    EXPECT_EQ(readAckedPosition(folder.path(), "sn2"), 3u);
}
