/*
 * Holds an acknowledged sequence and a high-water mark for each key, in memory and in an
 * append-only log of checksummed records. Constructing an AckedPositions fills stored_ through
 * readKept() and writes nothing; store() then merges changes into stored_ and either appends them
 * to the log or calls rewrite(). Since only rewrite() opens the log, the first store that has
 * something to write is a rewrite. After a success stored_, end_ and the file agree; after a
 * failure stored_ is put back. The free read functions also go through readKept(), afresh at each
 * call.
 */
#include "mqtt/AckedPositions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "recording/Crc32.h"

namespace {

constexpr std::string_view kMagic = "VORNACK2";
constexpr std::string_view kLogName = "positions.acked";
constexpr std::string_view kOldExtension = ".acked";
// A record: the key's length (1..255), the key, which of the two follow
// count (1: the acknowledged sequence, 2: the high-water mark), those two (8
// bytes each, little endian, 0 when not counted), the CRC-32 of all before
// it (4 bytes, little endian).
constexpr size_t kRecordOverhead = 1 + 1 + 8 + 8 + 4;
// Bits of one byte, so 3 means that both numbers count. They tell a stored 0 from no value, since
// both are written as eight zero bytes.
constexpr uint8_t kAcked = 1;
constexpr uint8_t kMarked = 2;

using Kept = AckedPositions::Kept;
// The length has to fit into one byte, and parseLog takes a length of 0 for damage.
constexpr size_t kLongestKey = 255;

void putLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    }
}

uint64_t littleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int k = count - 1; k >= 0; --k) {
        value = (value << 8) | bytes[k];
    }
    return value;
}

void appendRecord(std::string& out, const std::string& key, const Kept& kept) {
    // The CRC starts at this record's first byte, not at the start of out, which may already hold
    // the magic or other records. A key "abc" makes a record of 25 bytes: 21 that the CRC covers
    // and the 4 of the CRC.
    const size_t start = out.size();
    out.push_back(static_cast<char>(key.size()));
    out += key;
    out.push_back(static_cast<char>((kept.acked ? kAcked : 0) | (kept.highWater ? kMarked : 0)));
    putLittleEndian(out, kept.acked.value_or(0), 8);
    putLittleEndian(out, kept.highWater.value_or(0), 8);
    const uint32_t crc =
        crc32(reinterpret_cast<const uint8_t*>(out.data() + start), out.size() - start);
    putLittleEndian(out, crc, 4);
}

uint64_t recordSize(const std::string& key) {
    return kRecordOverhead + key.size();
}

uint64_t logSize(const std::map<std::string, Kept>& positions) {
    uint64_t size = kMagic.size();
    for (const auto& [key, kept] : positions) {
        size += recordSize(key);
    }
    return size;
}

// Each key's last record before the first that is torn or damaged.
std::map<std::string, Kept> parseLog(const std::string& bytes) {
    std::map<std::string, Kept> positions;
    if (bytes.compare(0, kMagic.size(), kMagic) != 0) {
        return positions;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t at = kMagic.size();
    while (at < bytes.size()) {
        const size_t length = data[at];
        // The whole record has to fit before its CRC is looked at, or a torn tail would lead past
        // the buffer's end.
        if (length == 0 || bytes.size() - at < kRecordOverhead + length) {
            break;
        }
        const size_t checked = kRecordOverhead - 4 + length;
        // A damaged record's length cannot be relied on to find the next one, so reading ends here
        // instead of skipping it.
        if (crc32(data + at, checked) != littleEndian(data + at + checked, 4)) {
            break;
        }
        const uint8_t* fields = data + at + 1 + length;
        // A later record replaces both numbers of its key, with nothing where a flag is clear, so
        // every record must carry the key's full state.
        Kept& kept = positions[bytes.substr(at + 1, length)];
        kept.acked =
            (fields[0] & kAcked) ? std::optional(littleEndian(fields + 1, 8)) : std::nullopt;
        kept.highWater =
            (fields[0] & kMarked) ? std::optional(littleEndian(fields + 9, 8)) : std::nullopt;
        at += checked + 4;
    }
    return positions;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An earlier version's <key>.acked: one line, the number in decimal.
std::optional<uint64_t> readOldPosition(const std::string& path) {
    const std::string text = contentsOf(path);
    const std::string line = text.substr(0, text.find('\n'));
    uint64_t sequence = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), sequence);
    // The whole line must be the number: an empty line, a value past 64 bits or a trailing
    // character, as in "42x", gives nothing.
    if (line.empty() || error != std::errc{} || end != line.data() + line.size()) {
        return std::nullopt;
    }
    return sequence;
}

// pwrite may take fewer bytes than asked, so the loop goes on from what is done. On false, errno
// is still that of the failed pwrite.
bool writeAll(int fd, const std::string& bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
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
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string ackedPositionsPath(const std::string& folder) {
    return folder + "/" + std::string(kLogName);
}

namespace {

std::map<std::string, Kept> readKept(const std::string& folder) {
    std::map<std::string, Kept> positions = parseLog(contentsOf(ackedPositionsPath(folder)));
    std::error_code error;
    // Not one that throws: a folder gone meanwhile must not end the sender.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // The log's own name ends in .acked too and would pass for a key "positions".
        if (name == kLogName || !name.ends_with(kOldExtension) ||
            name.size() == kOldExtension.size()) {
            continue;
        }
        const std::string key = name.substr(0, name.size() - kOldExtension.size());
        // The log wins over an old file, which stays behind unchanged. The first rewrite takes the
        // old files' positions into the log with the rest of stored_.
        if (positions.contains(key)) {
            continue;
        }
        // Written by a sender that synced the journal before sending: no mark.
        if (const auto sequence = readOldPosition(entry.path().string())) {
            positions[key].acked = *sequence;
        }
    }
    return positions;
}

}  // namespace

std::map<std::string, uint64_t> readAckedPositions(const std::string& folder) {
    std::map<std::string, uint64_t> positions;
    for (const auto& [key, kept] : readKept(folder)) {
        if (kept.acked) {
            positions[key] = *kept.acked;
        }
    }
    return positions;
}

std::map<std::string, uint64_t> readHighWaterMarks(const std::string& folder) {
    std::map<std::string, uint64_t> marks;
    for (const auto& [key, kept] : readKept(folder)) {
        if (kept.highWater) {
            marks[key] = *kept.highWater;
        }
    }
    return marks;
}

std::function<uint64_t(const std::string& key)> numberingAboveSent(const std::string& folder) {
    // The marks are captured once, so later stores do not change the answers. A mark of 500 gives
    // 501, a key without one gives 0.
    return [marks = readHighWaterMarks(folder)](const std::string& key) -> uint64_t {
        const auto found = marks.find(key);
        return found == marks.end() ? 0 : found->second + 1;
    };
}

std::optional<uint64_t> readAckedPosition(const std::string& folder, const std::string& key) {
    const auto positions = readAckedPositions(folder);
    const auto found = positions.find(key);
    return found == positions.end() ? std::nullopt : std::optional(found->second);
}

AckedPositions::AckedPositions(std::string folder, uint64_t rewriteAbove)
    : folder_(std::move(folder)),
      path_(ackedPositionsPath(folder_)),
      rewriteAbove_(rewriteAbove),
      stored_(readKept(folder_)) {}

AckedPositions::~AckedPositions() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<uint64_t> AckedPositions::position(const std::string& key) const {
    const auto found = stored_.find(key);
    return found == stored_.end() ? std::nullopt : found->second.acked;
}

std::optional<uint64_t> AckedPositions::highWater(const std::string& key) const {
    const auto found = stored_.find(key);
    return found == stored_.end() ? std::nullopt : found->second.highWater;
}

Failable<void> AckedPositions::store(const std::map<std::string, uint64_t>& moved,
                                     const std::map<std::string, uint64_t>& raised) {
    // Each changed key starts from its stored state, so that a call that only moves the position
    // writes the mark along with it. All keys are tested before stored_ is touched.
    std::map<std::string, Kept> changed;
    for (const auto* values : {&moved, &raised}) {
        for (const auto& [key, sequence] : *values) {
            if (key.empty() || key.size() > kLongestKey) {
                return SystemFailure{EINVAL, path_};
            }
            const auto found = stored_.find(key);
            changed[key] = found == stored_.end() ? Kept{} : found->second;
        }
    }
    for (const auto& [key, sequence] : moved) {
        changed[key].acked = sequence;
    }
    for (const auto& [key, sequence] : raised) {
        // A mark never goes down: 256 given over a stored 300 keeps 300.
        changed[key].highWater = std::max(sequence, changed[key].highWater.value_or(0));
    }
    std::string records;
    for (const auto& [key, kept] : changed) {
        appendRecord(records, key, kept);
    }
    if (records.empty()) {
        return {};
    }
    // rewrite() writes what stored_ holds, so the new values must go in first; the copy undoes
    // that on failure.
    std::map<std::string, Kept> before = stored_;
    for (const auto& [key, kept] : changed) {
        stored_[key] = kept;
    }
    const uint64_t grown = end_ + records.size();
    // Both bounds must be passed: with the default one, a log whose current records take 328 bytes
    // is rewritten beyond 1048576 bytes, one with 600000 only beyond 1200000. Large sets of keys
    // are thus not rewritten at every store.
    if (fd_ < 0 || (grown > rewriteAbove_ && grown > 2 * logSize(stored_))) {
        if (rewrite()) {
            return {};
        }
        // The old log and its descriptor, if open, are untouched by a failed rewrite, so later
        // appends can go on.
        const int error = errno;
        stored_ = std::move(before);
        return SystemFailure{error, path_};
    }
    if (writeAll(fd_, records, end_) && ::fdatasync(fd_) == 0) {
        end_ = grown;
        return {};
    }
    // What reached the file is uncertain now: the next store writes it anew.
    const int error = errno;
    // Cuts off records the caller is about to be told do not count. The error is saved first
    // because these calls may change errno.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
        // A torn tail only ends reading early: the rewrite replaces it.
    }
    ::close(fd_);
    // Without a descriptor the next store takes the rewrite branch, whatever the log's length.
    fd_ = -1;
    stored_ = std::move(before);
    return SystemFailure{error, path_};
}

// The whole log anew from stored_, replacing the old one in one rename.
bool AckedPositions::rewrite() {
    std::string bytes(kMagic);
    for (const auto& [key, kept] : stored_) {
        appendRecord(bytes, key, kept);
    }
    const std::string temporary = path_ + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    // The sync has to come before the rename, or a power cut could leave the log's name on
    // incomplete contents.
    if (!writeAll(fd, bytes, 0) || ::fsync(fd) != 0 ||
        ::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        // close and unlink may change errno, which store() reads after the return.
        errno = error;
        return false;
    }
    syncFolder(folder_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // The descriptor stays with the file through the rename, so it now refers to the log itself
    // and serves the appends that follow.
    fd_ = fd;
    end_ = bytes.size();
    return true;
}
