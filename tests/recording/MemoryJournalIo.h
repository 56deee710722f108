#pragma once

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "recording/JournalIo.h"

// A journal file held in memory, shared by the handles opened on it, so a
// writer can be closed and another opened on the same bytes.
struct MemoryDisk {
    std::vector<uint8_t> bytes;
    int syncs = 0;
    int failWith = 0;  // errno every write and sync fails with while not 0
};

class MemoryJournalIo : public JournalIo {
  public:
    explicit MemoryJournalIo(std::shared_ptr<MemoryDisk> disk) : disk_(std::move(disk)) {}

    uint64_t size() const override { return disk_->bytes.size(); }
    size_t read(uint64_t offset, uint8_t* out, size_t n) const override {
        return MemoryJournalSource(disk_->bytes).read(offset, out, n);
    }
    Failable<void> writeAt(uint64_t offset, const uint8_t* data, size_t n) override {
        if (disk_->failWith != 0) {
            return SystemFailure{disk_->failWith, kPath};
        }
        if (disk_->bytes.size() < offset + n) {
            disk_->bytes.resize(offset + n);
        }
        std::memcpy(disk_->bytes.data() + offset, data, n);
        return {};
    }
    Failable<void> sync() override {
        if (disk_->failWith != 0) {
            return SystemFailure{disk_->failWith, kPath};
        }
        ++disk_->syncs;
        return {};
    }
    Failable<void> truncate(uint64_t n) override {
        disk_->bytes.resize(n);
        return {};
    }

    // What its failures name.
    static constexpr const char* kPath = "memory";

  protected:
    std::shared_ptr<MemoryDisk> disk_;
};

// The samples a recovery delivers, in the order it delivers them.
inline std::vector<JournalSample> recoverAll(const std::vector<uint8_t>& bytes, uint32_t capacity,
                                             RecoveryReport* report = nullptr) {
    std::vector<JournalSample> out;
    const RecoveryReport r = recoverJournal(MemoryJournalSource(bytes), capacity,
                                            [&](const JournalSample& s) { out.push_back(s); });
    if (report) {
        *report = r;
    }
    return out;
}
