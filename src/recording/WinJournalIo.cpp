/*
 * Keeps journal files through Win32 handles and reports failures as errno values. The open
 * functions convert the UTF-8 path and go through openPlain, which refuses links and folders; the
 * handle then belongs to a file object that closes it. Exclusion between processes rests on the
 * share mode given at opening, so it lasts exactly as long as the handle. Reads and writes carry
 * their own offsets and do not depend on a current file position.
 */
#include "recording/JournalIo.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// The first call only measures. The length is passed explicitly, so n counts no terminator; the
// string adds its own. An empty path gives 0 and an empty string.
std::wstring wide(const std::string& utf8) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The status texts speak errno, as on the other systems.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        // Another process writes it: its share mode is our lock.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_CANT_ACCESS_FILE:
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        // Any other code becomes EIO, and its Windows number is not kept.
        default:
            return EIO;
    }
}

// Makes the folders above `path` that are missing. Under the user's local
// application data they inherit an ACL for the user alone.
void makeFolders(const std::wstring& path) {
    // The search starts at index 3 to step over a drive root such as C:\. For C:\a\b\j.dat it
    // makes C:\a, then C:\a\b; the last part is left for the file.
    for (size_t i = path.find_first_of(L"/\\", 3); i != std::wstring::npos;
         i = path.find_first_of(L"/\\", i + 1)) {
        // The result is not looked at: a folder that exists makes the call fail harmlessly, and
        // one that could not be made shows when the file is opened.
        CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

// Owns the handle it is given and closes it at the end. The path is kept only to name the file in
// failures.
class WinJournalFile : public JournalIo {
  public:
    WinJournalFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~WinJournalFile() override { CloseHandle(h_); }

    uint64_t size() const override {
        LARGE_INTEGER n{};
        return GetFileSizeEx(h_, &n) ? static_cast<uint64_t>(n.QuadPart) : 0;
    }

    // Returns fewer than n bytes at the end of the file or on an error, without telling which, so
    // the caller has to compare the count.
    size_t read(uint64_t offset, uint8_t* out, size_t n) const override {
        size_t got = 0;
        while (got < n) {
            OVERLAPPED at = place(offset + got);
            DWORD r = 0;
            // ReadFile counts in 32 bits, so a longer read goes in pieces of at most 1 GiB.
            const DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
            if (!ReadFile(h_, out + got, want, &r, &at) || r == 0) {
                break;
            }
            got += r;
        }
        return got;
    }

    // A failure can come after earlier pieces were written, so the range may then be partly
    // filled.
    Failable<void> writeAt(uint64_t offset, const uint8_t* data, size_t n) override {
        while (n > 0) {
            OVERLAPPED at = place(offset);
            DWORD w = 0;
            const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
            if (!WriteFile(h_, data, want, &w, &at)) {
                return SystemFailure{errnoOf(GetLastError()), path_};
            }
            // Success with nothing written would repeat this loop forever; it is reported as a
            // full disk.
            if (w == 0) {
                return SystemFailure{ENOSPC, path_};
            }
            data += w;
            n -= w;
            offset += w;
        }
        return {};
    }

    Failable<void> sync() override {
        if (!FlushFileBuffers(h_)) {
            return SystemFailure{errnoOf(GetLastError()), path_};
        }
        return {};
    }

    // Sets the end directly, without moving a file position. A length above the present size
    // extends the file.
    Failable<void> truncate(uint64_t n) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(n);
        if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end)) {
            return SystemFailure{errnoOf(GetLastError()), path_};
        }
        return {};
    }

  private:
    // Splits the offset into its 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    // The handles are opened without FILE_FLAG_OVERLAPPED, so each transfer is over before the
    // caller's local structure goes away.
    static OVERLAPPED place(uint64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return at;
    }

    HANDLE h_;
    std::string path_;
};

// Wraps the journal file but offers only the JournalSource calls, so a reader has no way to write
// or truncate.
class WinReadOnlyFile : public JournalSource {
  public:
    WinReadOnlyFile(HANDLE h, std::string path) : file_(h, std::move(path)) {}
    uint64_t size() const override { return file_.size(); }
    size_t read(uint64_t offset, uint8_t* out, size_t n) const override {
        return file_.read(offset, out, n);
    }
    // Windows flushes only through a handle that may write: this says so.
    Failable<void> sync() override { return file_.sync(); }

  private:
    WinJournalFile file_;
};

// Opens the file itself, never what a link in its place points to: a link
// is refused with ELOOP, as O_NOFOLLOW does.
HANDLE openPlain(const std::wstring& path, DWORD access, DWORD disposition, int& error) {
    // Sharing for reading only lets readers coexist, while a writer keeps out readers and other
    // writers, and an open reader keeps out a writer. Nor can the file be deleted while a handle
    // is open.
    const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errnoOf(GetLastError());
        return h;
    }
    // The attributes are asked of the open handle, not of the path, so they belong to the very
    // file that will be used.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        error = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : EISDIR;
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

Failable<std::unique_ptr<JournalIo>> openJournalFile(const std::string& path) {
    int error = 0;
    const std::wstring w = wide(path);
    makeFolders(w);
    // OPEN_ALWAYS takes an existing journal with its contents or makes an empty one; the folders
    // must be there by now, as CreateFileW makes none.
    const HANDLE h = openPlain(w, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error);
    if (h == INVALID_HANDLE_VALUE) {
        return SystemFailure{error, path};
    }
    return std::unique_ptr<JournalIo>(std::make_unique<WinJournalFile>(h, path));
}

// A missing journal is reported as ENOENT and not created. While a writer has it open, this fails
// with EWOULDBLOCK.
Failable<std::unique_ptr<JournalSource>> openJournalForReading(const std::string& path) {
    int error = 0;
    const HANDLE h = openPlain(wide(path), GENERIC_READ, OPEN_EXISTING, error);
    if (h == INVALID_HANDLE_VALUE) {
        return SystemFailure{error, path};
    }
    return std::unique_ptr<JournalSource>(std::make_unique<WinReadOnlyFile>(h, path));
}

Failable<std::unique_ptr<JournalSource>> openJournalWhenSettled(const std::string& path) {
    // A reader shares the file for reading only, so it cannot be opened while
    // a writer has it.
    return openJournalForReading(path);
}

Failable<void> removeJournalFile(const std::string& path) {
    // NTFS keeps its own metadata journal: a removal is not undone by a cut.
    if (!DeleteFileW(wide(path).c_str())) {
        const DWORD why = GetLastError();
        // A file already gone counts as removed, so a removal can be repeated. A missing folder is
        // still a failure.
        if (why != ERROR_FILE_NOT_FOUND) {
            return SystemFailure{errnoOf(why), path};
        }
    }
    return {};
}
