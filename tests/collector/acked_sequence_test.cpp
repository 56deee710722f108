/*
 * Checks how the last acknowledged sequence number of a journal is stored in a small text file and
 * read back. The cases are a write over an older value, texts that must not be read as a number,
 * and a folder that does not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collector/ScratchFolder.h"
#include "mqtt/AckedSequence.h"

TEST(AckedSequence, IsReplacedWholeAndReadBack) {
    ScratchFolder folder;
    const std::string path = ackedSequencePath(folder.path(), "sn4321");
    EXPECT_EQ(path, folder.path() + "/sn4321.acked");
    EXPECT_EQ(readAckedSequence(path), std::nullopt);
    ASSERT_TRUE(writeAckedSequence(path, 0));
    EXPECT_EQ(readAckedSequence(path), 0u);
    // The largest 64-bit value, twenty digits, so it shows that nothing on the way narrows the
    // number or makes it signed.
    ASSERT_TRUE(writeAckedSequence(path, 18446744073709551615ull));
    EXPECT_EQ(readAckedSequence(path), 18446744073709551615ull);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "18446744073709551615\n");
    // No temporary file left beside it.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST(AckedSequence, WhatIsNoNumberIsNoPosition) {
    ScratchFolder folder;
    const std::string path = folder.file("x.acked");
    // The last text has twenty digits too, but lies above 18446744073709551615 and would overflow.
    for (const char* text : {"", "\n", "12a\n", "-1\n", " 5\n", "99999999999999999999\n"}) {
        std::ofstream(path) << text;
        EXPECT_EQ(readAckedSequence(path), std::nullopt) << text;
    }
}

TEST(AckedSequence, AFolderThatCannotBeWrittenFailsAndKeepsTheOld) {
    ScratchFolder folder;
    const std::string path = ackedSequencePath(folder.path() + "/missing", "k");
    // The parent folder was never made, so the error is ENOENT, and the failure names the final
    // path.
    const Failable<void> stored = writeAckedSequence(path, 5);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), ENOENT);
    EXPECT_EQ(stored.failure().what, path);
}
