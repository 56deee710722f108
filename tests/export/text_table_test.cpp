/*
 * Exports a short recorded history with WriteTextTable and checks the bytes on disk, the returned
 * status and the reason text. The fixture records four samples before each test, `all` selects
 * them, and the output goes to a temporary directory owned by the fixture. kHeaderBytes is the
 * shared reference: one test ties it to the readable header text, and the tests that inspect a
 * written file expect it at the start. The last three tests make creation, the first write and a
 * later write fail in turn.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "HistoryFixture.h"
#include "TempDir.h"
#include "sheets/Cp1251.h"
#include "sheets/TextTable.h"
#include "texts/ExportFileTexts.h"

namespace {

// "Дата      Время      Давление   Температура  " in code page 1251.
const std::string kHeaderBytes =
    "\xC4\xE0\xF2\xE0      \xC2\xF0\xE5\xEC\xFF      \xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5   "
    "\xD2\xE5\xEC\xEF\xE5\xF0\xE0\xF2\xF3\xF0\xE0  \r\n";

class TextTable : public ::testing::Test {
  protected:
    void SetUp() override {
        const COleDateTime t0(2012, 3, 5, 14, 7, 33);
        // Each pair exercises another number format: plain decimals, the missing value, a fraction
        // below one with a negative number, and a size that switches to exponent form.
        const std::pair<float, float> values[] = {
            {101.33f, 23.4f}, {NO_VALUE, NO_VALUE}, {0.25f, -12.5f}, {1e6f, 20.0f}};
        for (int k = 0; k < 4; ++k) {
            history.record(t0.addSeconds(k), values[k].first, values[k].second);
            history.advanceCounter();
        }
        // Hours after the last sample, so the end cuts nothing off.
        all.end = COleDateTime(2012, 3, 5, 23, 0, 0);
    }
    MeasurementHistory history;
    ExportSelection all;
    TempDir dir;
};

TEST_F(TextTable, HeaderIsFortyFiveCharactersInCodePage1251) {
    const std::string header =
        std::string("Дата      Время     ") + " Давление " + "  Температура  ";
    const auto bytes = toCp1251(header);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 45u);
    EXPECT_EQ(*bytes + "\r\n", kHeaderBytes);
    // The euro sign has a code in 1251, the Chinese character has none: one such character makes
    // the whole conversion fail.
    EXPECT_FALSE(toCp1251("€ is fine but 中 is not"));
}

TEST_F(TextTable, WritesEveryLineByteForByte) {
    const std::string path = dir.file("out.txt");
    const HistorySnapshot snapshot(history);
    const TextTableResult r =
        WriteTextTable(QString::fromStdString(path), snapshot, all, ExportFileTexts());
    ASSERT_EQ(r.status, TextTableResult::Status::Written) << r.reason.toStdString();
    const std::string first = " | '05.03.2012 14:07:33'|   101.33  |  23.4\r\n";
    EXPECT_EQ(first.size(), 45u);
    // The numbers are not padded, so line lengths differ. A missing value is written as 3.4e+038,
    // with a three-digit exponent, and not left blank.
    EXPECT_EQ(readBytes(path), kHeaderBytes + first +
                                   " | '05.03.2012 14:07:34'|   3.4e+038  |  3.4e+038\r\n"
                                   " | '05.03.2012 14:07:35'|   0.25  |  -12.5\r\n"
                                   " | '05.03.2012 14:07:36'|   1e+006  |  20\r\n");
}

TEST_F(TextTable, AnEmptySelectionWritesTheHeaderOnly) {
    const std::string path = dir.file("empty");
    ExportSelection none;
    // The history still holds four samples; the invalid end alone leaves nothing to write.
    none.end = COleDateTime::invalidValue();
    const HistorySnapshot snapshot(history);
    ASSERT_EQ(
        WriteTextTable(QString::fromStdString(path), snapshot, none, ExportFileTexts()).status,
        TextTableResult::Status::Written);
    EXPECT_EQ(readBytes(path), kHeaderBytes);
}

TEST_F(TextTable, ReplacesTheContentOfAnExistingFile) {
    const std::string path = dir.file("old.txt");
    {
        // The inner scope closes the stream, so the old bytes are in the file before the export
        // opens it.
        std::ofstream old(path, std::ios::binary);
        old << std::string(10000, 'x');
    }
    const HistorySnapshot snapshot(history);
    ASSERT_EQ(WriteTextTable(QString::fromStdString(path), snapshot, all, ExportFileTexts()).status,
              TextTableResult::Status::Written);
    EXPECT_EQ(readBytes(path).substr(0, kHeaderBytes.size()), kHeaderBytes);
    // 47 header bytes and 183 for the rows make 230. Anything left of the 10000 old bytes would
    // show in the size.
    EXPECT_EQ(std::filesystem::file_size(path), kHeaderBytes.size() + 45 + 51 + 44 + 43);
}

TEST_F(TextTable, AFileThatCannotBeCreatedIsAFailure) {
    const HistorySnapshot snapshot(history);
    const std::string path = dir.file("missing/out.txt");
    const TextTableResult r =
        WriteTextTable(QString::fromStdString(path), snapshot, all, ExportFileTexts());
    EXPECT_EQ(r.status, TextTableResult::Status::NotCreated);
    EXPECT_FALSE(r.reason.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TextTable, AFullDiskIsAFailure) {
    const HistorySnapshot snapshot(history);
    // This device can be opened but refuses every write for lack of space, hence WriteFailed and
    // not NotCreated.
    TextTableResult r =
        WriteTextTable(QStringLiteral("/dev/full"), snapshot, all, ExportFileTexts());
    EXPECT_EQ(r.status, TextTableResult::Status::WriteFailed);
    EXPECT_FALSE(r.reason.isEmpty());
}

TEST_F(TextTable, AWriteThatFailsLaterIsAFailureAndKeepsWhatWasWritten) {
    MeasurementHistory big;
    // Five hours give about 18000 lines of 45 bytes, some 810000 bytes, well past the limit set
    // below.
    recordEverySecond(big, dateTime(2012, 3, 5, 0, 0, 0), dateTime(2012, 3, 5, 5, 0, 0),
                      [](int) { return std::pair<float, float>(101.33f, 23.4f); });
    const HistorySnapshot snapshot(big);
    const std::string path = dir.file("limited.txt");
    // A file size limit makes the writes past 200000 bytes fail as a full
    // disk would, after the first ones have gone through.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 200000;
    // Crossing the limit raises this signal, which ends the process by default. Ignored, it lets
    // the write return an error instead. Both settings hold for the whole process, so they are put
    // back right after the export.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const TextTableResult r =
        WriteTextTable(QString::fromStdString(path), snapshot, all, ExportFileTexts());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.status, TextTableResult::Status::WriteFailed);
    const std::string bytes = readBytes(path);
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_LE(bytes.size(), 200000u);
    EXPECT_EQ(bytes.substr(0, kHeaderBytes.size()), kHeaderBytes);
}

}  // namespace
