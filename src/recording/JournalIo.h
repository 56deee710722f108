#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "recording/JournalRecovery.h"
#include "recording/SystemFailure.h"

// The journal's file: positioned reads and writes and a sync, nothing more,
// so tests put a recording or failing layer in its place.
class JournalIo : public JournalSource {
  public:
    // Each fails with errno (ENOSPC for a write that stops short) and the
    // file's path.
    // All n bytes at offset.
    virtual Failable<void> writeAt(uint64_t offset, const uint8_t* data, size_t n) = 0;
    // Data on the disk (fdatasync).
    Failable<void> sync() override = 0;
    // Cuts or grows the file to n bytes.
    virtual Failable<void> truncate(uint64_t n) = 0;
};

// Opens or creates the journal at `path` for reading and writing, for its
// owner only (0600), making missing folders (0700). A symbolic link in its
// place is refused with ELOOP. A new file's folder is synced. The journal is
// locked for this writer (flock): one another process holds is refused with
// EWOULDBLOCK. A failure carries errno and the path.
Failable<std::unique_ptr<JournalIo>> openJournalFile(const std::string& path);
// The same for reading only; never creates anything.
Failable<std::unique_ptr<JournalSource>> openJournalForReading(const std::string& path);
// The same, only while no writer holds the file (EWOULDBLOCK while one
// does), so that what is read is what its writers finished and synced.
Failable<std::unique_ptr<JournalSource>> openJournalWhenSettled(const std::string& path);
// Removes the journal at `path` for good: the file, then its folder synced,
// so a power cut cannot bring it back. A journal already gone is no error.
Failable<void> removeJournalFile(const std::string& path);
