#include "recording/JournalIo.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The journal is the user's own record: nobody else reads or writes it.
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;

// Makes the folders above `path` that are missing, each for its owner only.
// Folders that exist are left as they are.
void makeOwnFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), kOwnerOnlyFolder);
    }
}

class PosixJournalFile : public JournalIo {
  public:
    PosixJournalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixJournalFile() override { ::close(fd_); }

    uint64_t size() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

    size_t read(uint64_t offset, uint8_t* out, size_t n) const override {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        return got;
    }

    Failable<void> writeAt(uint64_t offset, const uint8_t* data, size_t n) override {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return SystemFailure{errno, path_};
            }
            if (w == 0) {
                return SystemFailure{ENOSPC, path_};
            }
            data += w;
            n -= static_cast<size_t>(w);
            offset += static_cast<uint64_t>(w);
        }
        return {};
    }

    Failable<void> sync() override {
        if (::fdatasync(fd_) != 0) {
            return SystemFailure{errno, path_};
        }
        return {};
    }

    Failable<void> truncate(uint64_t n) override {
        if (::ftruncate(fd_, static_cast<off_t>(n)) != 0) {
            return SystemFailure{errno, path_};
        }
        return {};
    }

  private:
    int fd_;
    std::string path_;
};

// Opens `path` with `flags`, refusing a symbolic link (ELOOP) and anything
// but a regular file; non-blocking, so a pipe put in its place cannot hang.
int openRegular(const std::string& path, int flags, int& error) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kOwnerOnly);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class PosixReadOnlyFile : public JournalSource {
  public:
    PosixReadOnlyFile(int fd, std::string path) : file_(fd, std::move(path)) {}
    uint64_t size() const override { return file_.size(); }
    size_t read(uint64_t offset, uint8_t* out, size_t n) const override {
        return file_.read(offset, out, n);
    }
    // Linux syncs a file through a descriptor opened for reading too.
    Failable<void> sync() override { return file_.sync(); }

  private:
    PosixJournalFile file_;
};

// The folder holding `path` on the disk as it is now (a file made or removed).
bool syncFolderOf(const std::string& path, int& error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) {
        error = errno;
    }
    ::close(fd);
    return synced;
}

}  // namespace

Failable<std::unique_ptr<JournalIo>> openJournalFile(const std::string& path) {
    int error = 0;
    makeOwnFolders(path);
    int fd = openRegular(path, O_RDWR, error);
    if (fd < 0 && error == ENOENT) {
        // A new journal's name reaches the disk before its first sample does.
        error = 0;
        fd = openRegular(path, O_RDWR | O_CREAT | O_EXCL, error);
        if (fd >= 0 && !syncFolderOf(path, error)) {
            ::close(fd);
            return SystemFailure{error, path};
        }
        if (fd < 0 && error == EEXIST) {
            error = 0;
            fd = openRegular(path, O_RDWR, error);
        }
    }
    if (fd < 0) {
        return SystemFailure{error, path};
    }
    // One writer a journal, across processes; the kernel lets go of it when
    // the holder ends, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EINTR ? EWOULDBLOCK : errno;
        ::close(fd);
        return SystemFailure{error, path};
    }
    // A journal left readable by others by an older version becomes private.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != kOwnerOnly) {
        ::fchmod(fd, kOwnerOnly);
    }
    return std::unique_ptr<JournalIo>(std::make_unique<PosixJournalFile>(fd, path));
}

Failable<std::unique_ptr<JournalSource>> openJournalForReading(const std::string& path) {
    int error = 0;
    const int fd = openRegular(path, O_RDONLY, error);
    if (fd < 0) {
        return SystemFailure{error, path};
    }
    return std::unique_ptr<JournalSource>(std::make_unique<PosixReadOnlyFile>(fd, path));
}

Failable<std::unique_ptr<JournalSource>> openJournalWhenSettled(const std::string& path) {
    int error = 0;
    const int fd = openRegular(path, O_RDONLY, error);
    if (fd < 0) {
        return SystemFailure{error, path};
    }
    // A writer holds its lock from its open to the end of its sync.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        error = errno == EINTR ? EWOULDBLOCK : errno;
        ::close(fd);
        return SystemFailure{error, path};
    }
    return std::unique_ptr<JournalSource>(std::make_unique<PosixReadOnlyFile>(fd, path));
}

Failable<void> removeJournalFile(const std::string& path) {
    int error = 0;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return SystemFailure{errno, path};
    }
    if (!syncFolderOf(path, error)) {
        return SystemFailure{error, path};
    }
    return {};
}
