/*
 * Reads and replaces a single decimal number in a small file, one file for each key. Writing goes
 * through a temporary file beside the target: write, sync, rename, then sync the folder, and each
 * failure before the rename takes effect removes the temporary file once it was opened.
 */
#include "mqtt/AckedSequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The rename is on the disk only once the folder is.
void syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string ackedSequencePath(const std::string& folder, const std::string& key) {
    return folder + "/" + key + ".acked";
}

std::optional<uint64_t> readAckedSequence(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    uint64_t sequence = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), sequence);
    // from_chars stops at the first character that is not a digit without reporting an error, so
    // the end has to be compared too: "17x" would otherwise read as 17.
    if (line.empty() || error != std::errc{} || end != line.data() + line.size()) {
        return std::nullopt;
    }
    return sequence;
}

Failable<void> writeAckedSequence(const std::string& path, uint64_t sequence) {
    const std::string temporary = path + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return SystemFailure{errno, path};
    }
    const bool written = writeAll(fd, std::to_string(sequence) + "\n") && ::fsync(fd) == 0;
    // Saved before close and unlink, which may change errno; it is used only when the write or the
    // sync failed.
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return SystemFailure{error, path};
    }
    // Reached only with the contents synced, so the old number is never replaced by a file still
    // incomplete on the disk.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return SystemFailure{renameError, path};
    }
    syncFolderOf(path);
    return {};
}
