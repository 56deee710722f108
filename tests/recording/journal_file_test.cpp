// The journal's file as the kernel sees it, read from strace(1) of a real
// process that makes one.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "recording/JournalIo.h"
#include "support/RunProgram.h"

namespace {

namespace fs = std::filesystem;

// Gives the full path of the first executable `program` in the folders of PATH, or an empty string
// when none has it. Without a PATH it looks in /usr/bin and /bin.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The last folder has no colon after it, so a failed find is clamped to the length. With
    // "/usr/bin:/bin" the colon is at 8, the next start is 9, the end is clamped to 13, and the
    // start of 14 ends the loop.
    for (size_t at = 0; at <= dirs.size();) {
        const size_t colon = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, colon - at) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = colon + 1;
    }
    return {};
}

// A file that cannot be opened gives no lines, so a search in them finds nothing and the test's
// assertions fail.
std::vector<std::string> linesOf(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first line from `from` on with all of `parts`; lines.size() when none.
size_t findLine(const std::vector<std::string>& lines, size_t from,
                const std::vector<std::string>& parts) {
    // The parts may stand in any order within the line. A `from` at or past the end also gives
    // lines.size().
    for (size_t i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const std::string& p : parts) {
            all = all && has(lines[i], p);
        }
        if (all) {
            return i;
        }
    }
    return lines.size();
}

// A new journal's name is on the disk before its first byte is written: the
// folder is synced between the file's creation and its first write, so a
// power cut cannot leave records in a file that has no name.
TEST(JournalFile, ANewJournalsFolderIsSyncedBeforeItsFirstWrite) {
    const std::string strace = onPath("strace");
    ASSERT_FALSE(strace.empty()) << "strace(1) is needed (scripts/install-deps)";
    // A container may forbid ptrace: then nothing here can be seen.
    if (runProgram(strace, {"-qq", "-o", "/dev/null", "true"}).status != 0) {
        GTEST_SKIP() << "strace cannot trace here (ptrace is not allowed)";
    }
    std::string pattern = (fs::temp_directory_path() / "vorn-journal-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // strace prints the resolved path of a descriptor, so a temporary folder reached through a
    // link would not match by its unresolved name.
    const std::string folder = fs::canonical(pattern).string();
    const std::string journal = folder + "/sn7.vornj";
    const std::string trace = folder + "/trace";

    // -f follows child processes and threads too, and -y prints each descriptor's path after its
    // number, which is how the syncs and writes below are told apart by file.
    const ProgramRun run =
        runProgram(strace, {"-f", "-y", "-qq", "-e", "trace=openat,fsync,fdatasync,pwrite64", "-o",
                            trace, JOURNAL_HOLDER_PATH, folder, "sn7", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(trace);

    const size_t made = findLine(lines, 0, {"openat(", "\"" + journal + "\"", "O_CREAT|O_EXCL"});
    ASSERT_LT(made, lines.size()) << "the journal was not made anew";
    EXPECT_FALSE(has(lines[made], "= -1")) << lines[made];
    // The path must end right after the folder's name, so a sync of the journal itself does not
    // count, and the call must have succeeded.
    const size_t synced = findLine(lines, made, {"fsync(", "<" + folder + ">)", "= 0"});
    const size_t written = findLine(lines, made, {"pwrite64(", "<" + journal + ">"});
    ASSERT_LT(written, lines.size()) << "nothing was written to the journal";
    // A sync that was never made gives lines.size(), which is not below `written`, so this one
    // comparison catches both a missing sync and a late one.
    EXPECT_LT(synced, written) << "the folder was not synced before the first write";

    std::error_code ec;
    fs::remove_all(folder, ec);
}

// Each refusal comes back as its errno and the journal's path.
struct RefusalRow {
    const char* name;
    // Puts the obstacle at the path before the journal is opened; it does nothing where the path
    // must stay free.
    std::function<void(const std::string& path)> prepare;
    bool forWriting;
    // The errno expected. EWOULDBLOCK also makes the test hold the journal open itself first.
    int error;
};

class JournalFileRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(JournalFileRefusal, GivesItsErrnoAndPath) {
    char pattern[] = "/tmp/vorn-journal-file-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const std::string path = (dir / "sn1.vornj").string();
    GetParam().prepare(path);
    std::unique_ptr<JournalIo> holder;
    // The first writer must stay alive through both attempts below, or they would find the journal
    // free.
    if (GetParam().error == EWOULDBLOCK) {
        holder = std::move(*openJournalFile(path));
    }
    const int error =
        GetParam().forWriting ? openJournalFile(path).error() : openJournalForReading(path).error();
    EXPECT_EQ(error, GetParam().error);
    if (GetParam().forWriting) {
        const auto opened = openJournalFile(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.failure().what, path);
    } else {
        const auto opened = openJournalForReading(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.failure().what, path);
    }
    holder.reset();
    fs::remove_all(dir);
}

// Missing is tried for reading, since opening for writing makes the file. The link leads to an
// existing device, so ELOOP shows that the link itself was refused and not followed.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalFileRefusal,
    ::testing::Values(
        RefusalRow{"Missing", [](const std::string&) {}, false, ENOENT},
        RefusalRow{"Link", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, true,
                   ELOOP},
        RefusalRow{"Folder", [](const std::string& p) { fs::create_directory(p); }, true, EISDIR},
        RefusalRow{"HeldByAnotherWriter", [](const std::string&) {}, true, EWOULDBLOCK}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

TEST(JournalFile, RemovingAJournalAlreadyGoneIsNoFailure) {
    char pattern[] = "/tmp/vorn-journal-file-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const std::string path = (dir / "sn1.vornj").string();
    { ASSERT_TRUE(openJournalFile(path)); }
    // The journal opened above is already closed here, as its handle was a temporary. The second
    // removal finds no file and must still succeed.
    EXPECT_TRUE(removeJournalFile(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(removeJournalFile(path));
    fs::remove_all(dir);
}

// A write or a resize the system refuses says its errno and the file; the
// file takes writes again once the system does.
TEST(JournalFile, ARefusedWriteOrResizeGivesItsErrnoAndPath) {
    char pattern[] = "/tmp/vorn-journal-file-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const std::string path = (dir / "sn1.vornj").string();
    Failable<std::unique_ptr<JournalIo>> io = openJournalFile(path);
    ASSERT_TRUE(io);
    const uint8_t bytes[16] = {1, 2, 3};

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, the call past the limit fails with EFBIG
    // instead.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered: an unprivileged process could not raise the hard one again.
    const rlimit room{4096, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &room), 0);
    const Failable<void> written = (*io)->writeAt(8192, bytes, sizeof bytes);
    const Failable<void> grown = (*io)->truncate(8192);
    // Put back before any assertion, since a failing ASSERT leaves the test at once and the limit
    // would stay on the whole process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousSignal);

    for (const Failable<void>* refused : {&written, &grown}) {
        ASSERT_FALSE(*refused);
        EXPECT_EQ(refused->failure().error, EFBIG);
        EXPECT_EQ(refused->failure().what, path);
    }
    EXPECT_TRUE((*io)->writeAt(0, bytes, sizeof bytes));
    EXPECT_TRUE((*io)->sync());
    // 16 bytes and not 8192 or more: neither refused call made the file longer.
    EXPECT_EQ((*io)->size(), sizeof bytes);
    // Replacing the journal with a failure lets go of it before its folder is removed.
    io = SystemFailure{};
    fs::remove_all(dir);
}

}  // namespace
