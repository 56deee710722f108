/*
 * Keeps a ring of checksummed records in a file and restores it into the history at start. open()
 * reads or creates the file, repairs it if needed and then starts the writer thread, without which
 * append() does nothing. append() encodes a sample, gives it a slot and queues it under the mutex;
 * writeLoop() takes whole batches from the queue, writes records, then the header, then syncs when
 * due. The calling thread alone changes the in-memory header, so each queued item carries its own
 * copy of the next slot and count. A failure stops further writing until clear() resets it.
 */
#include "monitor/Journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/Crc16.h"

namespace {

// Eight characters without a closing zero, so sizeof gives exactly the bytes stored and compared.
constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'J', 'R', 'N', 'L'};
constexpr size_t kH = Journal::kHeaderSize;
constexpr size_t kR = Journal::kRecordSize;
// Records read per block while loading.
constexpr size_t kReadBlock = 65536;

// The journal is the user's own record: nobody else reads or writes it.
constexpr mode_t kOwnerOnly = 0600;
// A folder needs the execute bit as well, or its owner could not open files inside it.
constexpr mode_t kOwnerOnlyFolder = 0700;

// Makes the folders of `path` that are missing, each for its owner only.
// Folders that exist are left as they are.
void makeOwnFolders(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString sofar;
    for (const QString& part : clean.split('/')) {
        // An absolute path splits into an empty first part, which becomes the root: "/a/b" grows
        // as "/", "/a/", "/a/b/". The result of mkdir is not looked at: an existing folder makes
        // it fail too, and a folder that is really missing shows up when createFresh() opens the
        // file.
        sofar += part.isEmpty() && sofar.isEmpty() ? QStringLiteral("/") : part + '/';
        if (part.isEmpty()) {
            continue;
        }
        ::mkdir(QFile::encodeName(sofar).constData(), kOwnerOnlyFolder);
    }
}

// Shifts fix the byte order whatever the processor's own is: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t floatBits(float f) {
    uint32_t b;
    // Copying the bytes keeps the exact bit pattern, and unlike a pointer cast it breaks no
    // aliasing rule.
    std::memcpy(&b, &f, sizeof b);
    return b;
}
float bitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

struct Record {
    uint32_t utc;
    float pressure;
    float temperature;
    uint16_t device;
};

void encode(const Record& r, uint8_t* p) {
    put32(p, r.utc);
    put32(p + 4, floatBits(r.pressure));
    put32(p + 8, floatBits(r.temperature));
    put16(p + 12, r.device);
    // Comes last because the checksum is taken over the 14 bytes just put in place.
    put16(p + 14, crc16(p, 14));
}

std::optional<Record> decode(const uint8_t* p) {
    // A slot that was half written fails here; open() then skips that one record and marks the
    // journal for repair.
    if (get16(p + 14) != crc16(p, 14)) {
        return std::nullopt;
    }
    return Record{get32(p), bitsFloat(get32(p + 4)), bitsFloat(get32(p + 8)), get16(p + 12)};
}

void encodeHeader(uint32_t capacity, uint32_t next, uint32_t count, uint8_t* p) {
    std::memcpy(p, kMagic, sizeof kMagic);
    put32(p + 8, Journal::kVersion);
    put32(p + 12, kR);
    put32(p + 16, capacity);
    put32(p + 20, next);
    put32(p + 24, count);
    // The 16-bit checksum is widened to fill its field, so the two upper bytes are zero and open()
    // can compare the whole u32.
    put32(p + 28, crc16(p, 28));
}

// Writes all n bytes or returns false with errno telling why, which callers hand straight to
// fail(). A short write carries on from where it stopped: 10 of 16 bytes written leaves 6 to go at
// offset `at` + 10.
bool writeAll(int fd, const uint8_t* data, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, at);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (w == 0) {
            // A write of zero bytes sets no errno, so one is supplied; otherwise the caller would
            // report a stale error.
            errno = ENOSPC;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// Returns how many bytes were read; end of file and a read error both just make it short, and
// callers judge by the count.
size_t readAll(int fd, uint8_t* data, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, data + got, n - got, at + static_cast<off_t>(got));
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

// A name beside `path` that is not taken yet.
QString freeSetAsideName(const QString& path) {
    QString name = path + QStringLiteral(".unknown");
    // Tries "x.unknown", "x.unknown.1", "x.unknown.2" and so on, because rename() would silently
    // replace a file set aside earlier.
    for (int k = 1; QFileInfo::exists(name); ++k) {
        name = path + QStringLiteral(".unknown.%1").arg(k);
    }
    return name;
}

}  // namespace

QString Journal::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/journal.vornj");
}

Journal::Journal(JournalOptions options) : options_(std::move(options)) {
    path_ = options_.path.isEmpty() ? defaultPath() : options_.path;
    if (options_.capacity == 0) {
        // The slot arithmetic divides by the capacity, so zero must not get through.
        options_.capacity = 1;
    }
    if (!options_.clock) {
        options_.clock = [] { return std::chrono::steady_clock::now(); };
    }
}

Journal::~Journal() {
    // The writer uses fd_ and empties its queue before it ends, so it has to be joined before the
    // last sync and the close.
    stopSyncThread();
    if (fd_ >= 0) {
        if (!failed_) {
            ::fdatasync(fd_);
        }
        ::close(fd_);
    }
}

void Journal::fail(int error) {
    std::lock_guard lock(mutex_);
    // The first error is kept, since later ones are often just its consequences. The mutex is not
    // recursive: never call this while holding it.
    if (!failed_) {
        failed_ = true;
        error_ = error;
    }
}

bool Journal::failed() const {
    std::lock_guard lock(mutex_);
    // The writer's error counts at once, even before takeFailureNotice() has turned it into
    // failed_.
    return failed_ || syncError_ != 0;
}

std::optional<QString> Journal::takeFailureNotice() {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        if (!failed_ && syncError_ != 0) {
            // A failed sync fails the journal like a failed write.
            failed_ = true;
            error_ = syncError_;
        }
        if (!failed_ || noticeTaken_) {
            return std::nullopt;
        }
        // Stays set until clear(), so a failure that lasts for hours is still reported once.
        noticeTaken_ = true;
        error = error_;
    }
    return journalFailureText(error);
}

// Writes on the calling thread, so it is used just while the writer is not running yet.
void Journal::writeHeader() {
    uint8_t h[kH];
    encodeHeader(header_.capacity, header_.next, header_.count, h);
    if (!writeAll(fd_, h, kH, 0)) {
        fail(errno);
    }
}

bool Journal::createFresh(OpenReport& report) {
    makeOwnFolders(QFileInfo(path_).absolutePath());
    // O_NOFOLLOW makes a symbolic link at this path fail with ELOOP instead of truncating the file
    // it points to.
    fd_ = ::open(QFile::encodeName(path_).constData(),
                 O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly);
    if (fd_ < 0) {
        fail(errno);
        report.outcome = Opened::Unwritable;
        report.reason = journalFailureText(error_);
        return false;
    }
    header_ = Header{options_.capacity, 0, 0};
    writeHeader();
    if (failed_) {
        report.outcome = Opened::Unwritable;
        report.reason = journalFailureText(error_);
        return false;
    }
    return true;
}

// Writes the newest `records` samples of the history, oldest first, into a
// new file that then replaces the journal: a repaired journal starts again
// in order, and a crash halfway leaves the old one in place.
bool Journal::rewriteFrom(const MeasurementHistory& history, size_t records) {
    const QString temporary = path_ + QStringLiteral(".new");
    const QByteArray tempName = QFile::encodeName(temporary);
    // A file of our own, made anew: not one left by a crash, nor one that
    // something links elsewhere.
    ::unlink(tempName.constData());
    const int fd = ::open(tempName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          kOwnerOnly);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    // A smaller ring keeps the newest part: with 500 samples in the history and room for 300,
    // `skip` is 200. `records` must not exceed the history's size, or the subtraction wraps.
    records = std::min<size_t>(records, options_.capacity);
    const size_t skip = history.size() - records;
    std::vector<uint8_t> block(kReadBlock * kR);
    bool ok = true;
    for (size_t done = 0; ok && done < records;) {
        const size_t n = std::min(kReadBlock, records - done);
        for (size_t k = 0; k < n; ++k) {
            const size_t i = history.indexInTimeOrder(skip + done + k);
            encode({static_cast<uint32_t>(history.utcSeconds(i)), history.pressure(i),
                    history.temperature(i), history.deviceNumber(i)},
                   block.data() + k * kR);
        }
        ok = writeAll(fd, block.data(), n * kR, static_cast<off_t>(kH + done * kR));
        done += n;
    }
    // Record k went to slot k, so a full ring continues at slot 0, the oldest: capacity 100 with
    // 100 records gives next 0, with 40 records next 40.
    header_ = Header{options_.capacity, static_cast<uint32_t>(records % options_.capacity),
                     static_cast<uint32_t>(records)};
    uint8_t h[kH];
    encodeHeader(header_.capacity, header_.next, header_.count, h);
    // The sync comes before the rename, so the journal's name never points at contents that have
    // not reached the disk. The && chain stops at the first failure and leaves its errno for
    // fail().
    ok = ok && writeAll(fd, h, kH, 0) && ::fsync(fd) == 0;
    if (!ok || ::rename(tempName.constData(), QFile::encodeName(path_).constData()) != 0) {
        fail(errno);
        ::close(fd);
        ::unlink(tempName.constData());
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // The descriptor follows the file through the rename, so appending goes on in the new journal.
    fd_ = fd;
    return true;
}

Journal::OpenReport Journal::open(MeasurementHistory& history) {
    OpenReport report;
    const QByteArray name = QFile::encodeName(path_);
    fd_ = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // Saved because the read-only attempt below overwrites errno.
    const int openError = errno;
    bool readOnly = false;
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Whatever can be read is still worth showing.
        fail(errno);
        fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        readOnly = true;
    }
    if (fd_ < 0) {
        // Only a file that is simply missing leads to a new journal. After a refused write, fail()
        // keeps the first reason, whatever the second open returned.
        if (openError != ENOENT || failed_) {
            fail(openError);
            report.outcome = Opened::Unwritable;
            report.reason = journalFailureText(error_);
            return report;
        }
        if (createFresh(report)) {
            startSyncThread();
        }
        return report;
    }

    struct stat st {};
    ::fstat(fd_, &st);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t h[kH] = {};
    const size_t got = readAll(fd_, h, kH, 0);
    // An empty file is treated as a new journal and gets its header; the report keeps its default,
    // Fresh.
    if (fileSize == 0 && !readOnly) {
        header_ = Header{options_.capacity, 0, 0};
        writeHeader();
        startSyncThread();
        return report;
    }
    if (got < kH || std::memcmp(h, kMagic, sizeof kMagic) != 0 || get32(h + 8) != kVersion) {
        // Not a journal this version can read: keep it for whoever can.
        ::close(fd_);
        fd_ = -1;
        // Chosen before the rename and cleared again if that fails, so the report names a file
        // only when one was really moved.
        report.setAsidePath = freeSetAsideName(path_);
        if (readOnly ||
            ::rename(name.constData(), QFile::encodeName(report.setAsidePath).constData()) != 0) {
            fail(readOnly ? error_ : errno);
            report.outcome = Opened::Unwritable;
            report.reason = journalFailureText(error_);
            report.setAsidePath.clear();
            return report;
        }
        report.outcome = Opened::SetAside;
        if (createFresh(report)) {
            startSyncThread();
        }
        return report;
    }

    // The subtraction cannot wrap, as a full header was read above. A file of 197 bytes holds 10
    // whole slots and 5 stray bytes, which call for a repair.
    const uint64_t slotsPresent = (fileSize - kH) / kR;
    bool repaired = (fileSize - kH) % kR != 0;
    Header stored{get32(h + 16), get32(h + 20), get32(h + 24)};
    // Besides the checksum, the ranges are checked: the slot arithmetic below relies on a non-zero
    // capacity and on next and count lying within it.
    const bool headerSound = get32(h + 12) == kR && get32(h + 28) == crc16(h, 28) &&
                             stored.capacity > 0 && stored.next < stored.capacity &&
                             stored.count <= stored.capacity;
    // Slot ranges to read, oldest first.
    uint64_t firstSlot = 0;
    uint64_t count = 0;
    uint64_t ringSize = 1;
    if (headerSound) {
        ringSize = stored.capacity;
        count = stored.count;
        // Steps back `count` slots from the next one, adding the ring size first so the unsigned
        // value stays positive. With capacity 100, next 5 and count 20 the oldest is slot 85; a
        // full ring starts at `next` itself.
        firstSlot = (uint64_t{stored.next} + ringSize - count) % ringSize;
    } else {
        // Without a header to trust, the slots are taken in file order.
        repaired = true;
        // At least 1, since the loop takes remainders by it; with no slots the count is 0 and the
        // loop is skipped.
        ringSize = std::max<uint64_t>(slotsPresent, 1);
        count = slotsPresent;
    }

    const size_t before = history.size();
    std::vector<uint8_t> block(kReadBlock * kR);
    size_t loaded = 0;
    for (uint64_t k = 0; k < count;) {
        const uint64_t slot = (firstSlot + k) % ringSize;
        // The longest stretch readable in one go: it ends at the last record, the ring's end or a
        // full block. Starting at slot 85 of 100 with 20 records, the runs are 15 from slot 85 and
        // 5 from slot 0.
        const uint64_t run = std::min<uint64_t>({count - k, ringSize - slot, kReadBlock});
        if (slot >= slotsPresent) {
            repaired = true;  // cut short: these slots are gone
            k += run;
            continue;
        }
        const uint64_t readable = std::min<uint64_t>(run, slotsPresent - slot);
        const size_t bytes =
            readAll(fd_, block.data(), readable * kR, static_cast<off_t>(kH + slot * kR));
        const size_t whole = bytes / kR;
        // Fewer whole records than the run asked for means that the file was cut short or a read
        // failed.
        repaired = repaired || whole < run;
        for (size_t r = 0; r < whole; ++r) {
            const std::optional<Record> rec = decode(block.data() + r * kR);
            if (!rec) {
                repaired = true;
                continue;
            }
            history.recordUtc(rec->utc, rec->pressure, rec->temperature, rec->device);
            history.advanceCounter();
            ++loaded;
        }
        k += run;
    }

    // A repair is reported even if no record survived; a sound journal with no records counts as
    // Fresh.
    report.outcome = repaired ? Opened::Repaired : loaded > 0 ? Opened::Loaded : Opened::Fresh;
    // Returns before the rewrite and before the writer starts, so a read-only journal is shown but
    // never changed.
    if (readOnly) {
        report.samples = loaded;
        report.outcome = Opened::Unwritable;
        report.reason = journalFailureText(error_);
        return report;
    }
    // The history can drop old samples while loading, so its size may grow by less than `loaded`.
    // The smaller number is what can be written back.
    const size_t held = history.size() - before;
    // Slot positions depend on the ring's size, so a changed capacity needs the records laid out
    // anew even when nothing is damaged.
    if (repaired || stored.capacity != options_.capacity || !headerSound) {
        if (!rewriteFrom(history, std::min(held, loaded))) {
            report.samples = loaded;
            report.outcome = Opened::Unwritable;
            report.reason = journalFailureText(error_);
            return report;
        }
    } else {
        header_ = stored;
    }
    // Has to follow rewriteFrom(), which replaces fd_, and precede the append() below, which needs
    // a running writer.
    startSyncThread();

    // One gap sample stands for all the time the program was not recording;
    // it keeps the last device's number, so only a real change of device
    // breaks the trace there.
    if (loaded > 0 && !isNoValue(history.pressure(history.newestIndex()))) {
        // Reached only if the newest sample has a pressure, so restarts with nothing measured in
        // between do not pile up gaps.
        const size_t last = history.newestIndex();
        const int64_t gapTime = history.utcSeconds(last) + 1;
        const uint16_t device = history.deviceNumber(last);
        history.recordUtc(gapTime, NO_VALUE, NO_VALUE, device);
        history.advanceCounter();
        append(gapTime, NO_VALUE, NO_VALUE, device);
        ++loaded;
    }
    report.samples = loaded;
    return report;
}

void Journal::append(int64_t utcSeconds, float pressure, float temperature, uint16_t device) {
    if (fd_ < 0 || failed_ || !syncer_.joinable()) {
        return;
    }
    Pending item{};
    encode({static_cast<uint32_t>(utcSeconds), pressure, temperature, device}, item.bytes);
    // The sample takes the current next slot, then the header moves on. With capacity 3, next 2
    // and count 2 it goes to slot 2, leaving next 0 and count 3; the one after overwrites slot 0
    // and the count stays 3.
    item.slot = header_.next;
    header_.next = (header_.next + 1) % header_.capacity;
    if (header_.count < header_.capacity) {
        ++header_.count;
    }
    item.next = header_.next;
    item.count = header_.count;
    const uint64_t appended = ++appended_;
    const bool syncDue = options_.clock() - lastRequest_ >= options_.syncInterval;
    if (syncDue) {
        lastRequest_ = options_.clock();
        requestedThrough_ = appended;
    }
    {
        std::lock_guard lock(mutex_);
        if (syncError_ != 0) {
            return;
        }
        pending_.push_back(item);
        // Set under the same lock as the push, so the number the writer reads matches the batch it
        // takes.
        queuedThrough_ = appended;
        // A request already waiting is kept; the writer clears it when it takes the batch.
        syncWanted_ = syncWanted_ || syncDue;
    }
    wake_.notify_one();
}

void Journal::appendNewest(const MeasurementHistory& history) {
    // An empty history has no newest sample to read.
    if (history.size() == 0) {
        return;
    }
    const size_t i = history.newestIndex();
    append(history.utcSeconds(i), history.pressure(i), history.temperature(i),
           history.deviceNumber(i));
}

void Journal::clear(MeasurementHistory& history) {
    // Comes first, so the history is emptied even when there is no file.
    history.clear();
    if (fd_ < 0) {
        return;
    }
    // Lets a batch in progress finish; otherwise the writer could put old records back after the
    // file is cut.
    waitWritten();
    std::lock_guard lock(mutex_);
    failed_ = false;
    noticeTaken_ = false;
    error_ = 0;
    syncError_ = 0;
    header_ = Header{options_.capacity, 0, 0};
    uint8_t h[kH];
    encodeHeader(header_.capacity, 0, 0, h);
    if (::ftruncate(fd_, static_cast<off_t>(kH)) != 0 || !writeAll(fd_, h, kH, 0) ||
        ::fdatasync(fd_) != 0) {
        // Set directly because fail() would lock the mutex held here and hang.
        failed_ = true;
        error_ = errno;
    }
}

void Journal::startSyncThread() {
    // Counts the first interval from now, so the first sample does not ask for a sync by itself.
    lastRequest_ = options_.clock();
    syncer_ = std::thread([this] { writeLoop(); });
}

void Journal::stopSyncThread() {
    if (!syncer_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex, so the writer cannot miss it between testing its condition and
        // falling asleep.
        stop_ = true;
    }
    wake_.notify_one();
    syncer_.join();
}

// The file is written here, off the window's thread: a write into the page
// cache can wait tens of milliseconds behind the disk, a sync longer still,
// and a tick may block the window for neither. Each record is written as
// soon as it is queued; the sync follows the clock of append(), and the
// interval is also kept while nothing is appended, so the last records of a
// stopped polling reach the disk too.
void Journal::writeLoop() {
    std::vector<Pending> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        // False means that the interval passed with nothing to do, which is when records still
        // unsynced get their sync.
        const bool woken = wake_.wait_for(lock, options_.syncInterval, [this] {
            return stop_ || !pending_.empty() || syncWanted_;
        });
        // Stopping waits for an empty queue, so samples queued before the stop still get their
        // turn.
        if (stop_ && pending_.empty()) {
            break;
        }
        // The swap takes the whole queue at once and leaves an empty one, so append() is held up
        // only briefly.
        batch.swap(pending_);
        const uint64_t through = queuedThrough_;
        const bool sync = syncWanted_ || (!woken && syncedThrough_ < writtenThrough_);
        syncWanted_ = false;
        // Tells waitWritten() that a batch is still on its way although the queue looks empty.
        busy_ = true;
        lock.unlock();

        int error = 0;
        size_t written = 0;
        if (syncError_ == 0) {  // only this thread sets it while busy
            for (const Pending& item : batch) {
                if (!writeAll(fd_, item.bytes, kR,
                              static_cast<off_t>(kH + uint64_t{item.slot} * kR))) {
                    error = errno;
                    break;
                }
                ++written;
            }
            // The header follows the records, so a crash between them only
            // loses those records; after a failure it counts those written.
            if (written > 0) {
                uint8_t h[kH];
                // If the third of five records fails, `written` is 2 and the header comes from the
                // second. header_ is not read here, because append() may be changing it on the
                // other thread.
                encodeHeader(options_.capacity, batch[written - 1].next, batch[written - 1].count,
                             h);
                // An earlier record error is kept in preference to the header's.
                if (!writeAll(fd_, h, kH, 0) && error == 0) {
                    error = errno;
                }
            }
            if (error == 0 && sync && ::fdatasync(fd_) != 0) {
                error = errno;
            }
        }
        batch.clear();

        lock.lock();
        busy_ = false;
        if (error != 0 && syncError_ == 0) {
            // The error stays until clear(); meanwhile batches are taken but not written, and
            // append() queues nothing more.
            syncError_ = error;
        } else if (error == 0 && syncError_ == 0) {
            writtenThrough_ = through;
            if (sync) {
                syncedThrough_ = through;
            }
        }
        // Wakes every waiter, since waitWritten() and syncNow() share this condition with
        // different tests.
        idle_.notify_all();
    }
}

uint64_t Journal::syncedThrough() const {
    std::lock_guard lock(mutex_);
    return syncedThrough_;
}

uint64_t Journal::writtenThrough() const {
    std::lock_guard lock(mutex_);
    return writtenThrough_;
}

void Journal::waitWritten() {
    if (!syncer_.joinable()) {
        return;
    }
    std::unique_lock lock(mutex_);
    // An error ends the wait too, as the rest of the queue will not be written.
    idle_.wait(lock, [this] { return (pending_.empty() && !busy_) || syncError_ != 0; });
}

void Journal::syncNow() {
    if (!syncer_.joinable()) {
        return;
    }
    // Taken before the request, so only records appended up to now are waited for.
    const uint64_t target = appended_.load();
    {
        std::lock_guard lock(mutex_);
        syncWanted_ = true;
    }
    wake_.notify_one();
    std::unique_lock lock(mutex_);
    // After a failure syncedThrough_ no longer moves, so without the error test this would wait
    // forever.
    idle_.wait(lock, [&] { return syncedThrough_ >= target || syncError_ != 0; });
}

// The status bar's texts: short enough for the narrow window.
QString journalFailureText(int error) {
    QString why;
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            why = QStringLiteral("нет места на диске");
            break;
        case EFBIG:
            why = QStringLiteral("превышен размер файла");
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            why = QStringLiteral("нет прав на запись");
            break;
        // Comes from the opens with O_NOFOLLOW when the path is a symbolic link.
        case ELOOP:
            why = QStringLiteral("на месте журнала символьная ссылка");
            break;
        default:
            why = QStringLiteral("ошибка %1").arg(error);
            break;
    }
    return QStringLiteral("Журнал не записывается: ") + why;
}

QString journalOpenNotice(const Journal::OpenReport& report) {
    switch (report.outcome) {
        case Journal::Opened::Fresh:
        case Journal::Opened::Loaded:
            // Empty text means there is nothing to tell, and HistoryRecorder::start() then shows
            // no notice.
            return {};
        case Journal::Opened::Repaired:
            return QStringLiteral("Журнал восстановлен");
        case Journal::Opened::SetAside:
            return QStringLiteral("Журнал другой версии отложен: %1")
                .arg(QFileInfo(report.setAsidePath).fileName());
        case Journal::Opened::Unwritable:
            return report.reason;
    }
    // Reached only by a value outside the enumeration; it also gives every path a return.
    return {};
}
