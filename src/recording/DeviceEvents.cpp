/*
 * Stores device events as checksummed binary records, one after another in a file for each device,
 * and reads them back. Writing runs from openForAppend, which takes the file, through
 * decodeEventTrail, which finds the intact end and the last number, to appendAll, which cuts,
 * numbers, writes and syncs. The file must stay open over these steps, since the end and the
 * number found hold only while nobody else can append. Reading uses the same decoder and cuts
 * nothing. A merge reads one trail, appends what the other lacks, and only then removes the first.
 */
#include "recording/DeviceEvents.h"

#include <cerrno>
#include <thread>

#include "recording/ByteOrder.h"
#include "recording/Crc32.h"
#include "recording/JournalIo.h"

namespace {

constexpr uint8_t kMarker[4] = {'V', 'E', 'V', '1'};
constexpr size_t kHeaderSize = 12;  // marker, body length, body CRC
constexpr uint8_t kBodyVersion = 1;
// The part of the body with fixed offsets: the point check starts at byte 50 and takes 28, which
// makes 78. encodeEventRecord and decodeBody both count on these offsets.
constexpr size_t kFixedBody = 78;
constexpr size_t kLongestText = 1000;
// 78 + 4 * (2 + 1000) = 4086 bytes, the most encodeEventRecord can produce; decodeEventTrail takes
// a greater length for damage.
constexpr uint32_t kLongestBody = kFixedBody + 4 * (2 + kLongestText);

// Stored in the body's third byte. All but kSucceeded say that an optional field is present, which
// keeps a stored zero apart from no value. The numbers are part of the file format.
enum Flag : uint8_t {
    kSucceeded = 1,
    kSerial = 2,
    kFrom = 4,
    kTo = 8,
    kBefore = 16,
    kAfter = 32,
    kPoint = 64,
};

void putMean(uint8_t* p, const std::optional<ReadingMean>& mean) {
    // An absent mean still fills its 10 bytes, with zeros, so that the fields after it keep their
    // offsets.
    const ReadingMean m = mean.value_or(ReadingMean{});
    put32(p, floatBits(m.pressure));
    put32(p + 4, floatBits(m.temperature));
    put16(p + 8, m.count);
}

ReadingMean getMean(const uint8_t* p) {
    return {bitsFloat(get32(p)), bitsFloat(get32(p + 4)), get16(p + 8)};
}

void putText(std::vector<uint8_t>& out, const std::string& text) {
    // The cut counts bytes, not characters, and keeps the length within its 16 bits and the body
    // within kLongestBody.
    const size_t n = std::min(text.size(), kLongestText);
    uint8_t length[2];
    put16(length, static_cast<uint16_t>(n));
    out.insert(out.end(), length, length + 2);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// The body's fields, or nothing for one this version cannot read whole.
std::optional<DeviceEvent> decodeBody(const uint8_t* p, size_t n) {
    if (n < kFixedBody || p[0] != kBodyVersion) {
        return std::nullopt;
    }
    DeviceEvent e;
    const uint8_t flags = p[2];
    e.kind = static_cast<DeviceEventKind>(p[1]);
    e.succeeded = flags & kSucceeded;
    e.address = p[3];
    e.sequence = get64(p + 4);
    e.utcMilliseconds = static_cast<int64_t>(get64(p + 12));
    if (flags & kSerial) {
        e.serial = get16(p + 20);
    }
    if (flags & kFrom) {
        e.from = get32(p + 22);
    }
    if (flags & kTo) {
        e.to = get32(p + 26);
    }
    if (flags & kBefore) {
        e.before = getMean(p + 30);
    }
    if (flags & kAfter) {
        e.after = getMean(p + 40);
    }
    if (flags & kPoint) {
        const uint8_t* q = p + 50;
        PointCheckResult point;
        point.run = static_cast<PointCheckResult::Run>(q[0]);
        point.reference = bitsFloat(get32(q + 1));
        point.reading = bitsFloat(get32(q + 5));
        point.spread = bitsFloat(get32(q + 9));
        point.count = get16(q + 13);
        point.lower = bitsFloat(get32(q + 15));
        point.upper = bitsFloat(get32(q + 19));
        point.tolerancePercent = bitsFloat(get32(q + 23));
        point.passed = q[27] != 0;
        e.point = point;
    }
    size_t at = kFixedBody;
    for (std::string* text : {&e.outcome, &e.user, &e.computer, &e.program}) {
        // Both the length and the text it announces must fit in what is left. With at = 78 and n =
        // 90, the first length is read from bytes 78 and 79, and a text of 11 bytes would end at
        // 91 and be refused.
        if (at + 2 > n) {
            return std::nullopt;
        }
        const size_t length = get16(p + at);
        at += 2;
        if (at + length > n) {
            return std::nullopt;
        }
        text->assign(reinterpret_cast<const char*>(p + at), length);
        at += length;
    }
    return e;
}

// The trail opened for writing, waiting up to `wait` while another program
// holds it.
Failable<std::unique_ptr<JournalIo>> openForAppend(const std::string& path,
                                                   std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Failable<std::unique_ptr<JournalIo>> io = openJournalFile(path);
        // There is at least one try, even with no wait. Only EWOULDBLOCK leads to another; other
        // errors return at once.
        if (io || io.error() != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return io;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Writes `events` after the trail's intact ones, numbered on, and syncs.
Failable<void> appendAll(JournalIo& io, const EventTrail& trail, std::vector<DeviceEvent> events) {
    // Without the cut, a new record shorter than the torn tail would leave old bytes behind it,
    // and the next decode would stop at them.
    if (trail.intactBytes < io.size()) {
        if (Failable<void> cut = io.truncate(trail.intactBytes); !cut) {
            return cut;
        }
    }
    // Numbers go on from the last intact event: after 7 come 8 and 9, and an empty trail begins at
    // 1. The numbers the events came with are overwritten.
    uint64_t sequence = trail.events.empty() ? 0 : trail.events.back().sequence;
    std::vector<uint8_t> bytes;
    for (DeviceEvent& event : events) {
        event.sequence = ++sequence;
        const std::vector<uint8_t> record = encodeEventRecord(event);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    // All records go out in one write. If only its front part reaches the file, the whole records
    // in it stay readable and the next decode stops at the first incomplete one.
    if (Failable<void> written = io.writeAt(trail.intactBytes, bytes.data(), bytes.size());
        !written) {
        return written;
    }
    return io.sync();
}

bool sameExceptNumber(DeviceEvent a, const DeviceEvent& b) {
    a.sequence = b.sequence;
    return a == b;
}

}  // namespace

std::string eventTrailPath(const std::string& folder, const std::string& key) {
    return (folder.empty() ? std::string() : folder + "/") + key + ".events";
}

std::vector<uint8_t> encodeEventRecord(const DeviceEvent& e) {
    std::vector<uint8_t> body(kFixedBody, 0);
    uint8_t* p = body.data();
    uint8_t flags = 0;
    flags |= e.succeeded ? kSucceeded : 0;
    flags |= e.serial ? kSerial : 0;
    flags |= e.from ? kFrom : 0;
    flags |= e.to ? kTo : 0;
    flags |= e.before ? kBefore : 0;
    flags |= e.after ? kAfter : 0;
    flags |= e.point ? kPoint : 0;
    p[0] = kBodyVersion;
    p[1] = static_cast<uint8_t>(e.kind);
    p[2] = flags;
    p[3] = e.address;
    put64(p + 4, e.sequence);
    put64(p + 12, static_cast<uint64_t>(e.utcMilliseconds));
    put16(p + 20, e.serial.value_or(0));
    put32(p + 22, e.from.value_or(0));
    put32(p + 26, e.to.value_or(0));
    putMean(p + 30, e.before);
    putMean(p + 40, e.after);
    if (e.point) {
        uint8_t* q = p + 50;
        q[0] = static_cast<uint8_t>(e.point->run);
        put32(q + 1, floatBits(e.point->reference));
        put32(q + 5, floatBits(e.point->reading));
        put32(q + 9, floatBits(e.point->spread));
        put16(q + 13, e.point->count);
        put32(q + 15, floatBits(e.point->lower));
        put32(q + 19, floatBits(e.point->upper));
        put32(q + 23, floatBits(e.point->tolerancePercent));
        q[27] = e.point->passed ? 1 : 0;
    }
    for (const std::string* text : {&e.outcome, &e.user, &e.computer, &e.program}) {
        putText(body, *text);
    }
    std::vector<uint8_t> record(kHeaderSize);
    std::copy(std::begin(kMarker), std::end(kMarker), record.begin());
    // The length counts the body alone, not the 12 bytes of header. An event with four empty texts
    // has a body of 78 + 4 * 2 = 86 bytes and a record of 98.
    put32(record.data() + 4, static_cast<uint32_t>(body.size()));
    put32(record.data() + 8, crc32(body.data(), body.size()));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

EventTrail decodeEventTrail(const JournalSource& source) {
    EventTrail trail;
    const uint64_t size = source.size();
    uint64_t at = 0;
    std::vector<uint8_t> body;
    while (at < size) {
        uint8_t header[kHeaderSize];
        if (source.read(at, header, kHeaderSize) < kHeaderSize ||
            !std::equal(std::begin(kMarker), std::end(kMarker), header)) {
            break;
        }
        const uint32_t length = get32(header + 4);
        // Checked before the resize, so a damaged length cannot ask for gigabytes of memory. The
        // sum is made in 64 bits and does not wrap.
        if (length > kLongestBody || at + kHeaderSize + length > size) {
            break;
        }
        body.resize(length);
        if (source.read(at + kHeaderSize, body.data(), length) < length ||
            crc32(body.data(), length) != get32(header + 8)) {
            break;
        }
        std::optional<DeviceEvent> event = decodeBody(body.data(), length);
        if (!event) {
            break;
        }
        trail.events.push_back(std::move(*event));
        // Moves on only after a whole, checked and decoded record, so `at` ends on a record
        // boundary whichever test stops the loop.
        at += kHeaderSize + length;
    }
    trail.intactBytes = at;
    trail.tornTail = at < size;
    return trail;
}

Failable<uint64_t> appendDeviceEvent(const std::string& folder, const std::string& key,
                                     DeviceEvent event, std::chrono::milliseconds wait) {
    const std::string path = eventTrailPath(folder, key);
    Failable<std::unique_ptr<JournalIo>> io = openForAppend(path, wait);
    if (!io) {
        return io.failure();
    }
    const EventTrail trail = decodeEventTrail(**io);
    if (Failable<void> appended = appendAll(**io, trail, {event}); !appended) {
        return appended.failure();
    }
    // The number appendAll gave: it counts on from this same trail, and the file has been held
    // open since it was read.
    return trail.events.empty() ? uint64_t{1} : trail.events.back().sequence + 1;
}

namespace {

Failable<EventTrail> readTrail(Failable<std::unique_ptr<JournalSource>> source) {
    if (!source) {
        if (source.error() == ENOENT) {
            return EventTrail{};
        }
        return source.failure();
    }
    return decodeEventTrail(**source);
}

}  // namespace

Failable<EventTrail> readDeviceEvents(const std::string& folder, const std::string& key) {
    const std::string path = eventTrailPath(folder, key);
    return readTrail(openJournalForReading(path));
}

Failable<EventTrail> readSettledDeviceEvents(const std::string& folder, const std::string& key) {
    const std::string path = eventTrailPath(folder, key);
    return readTrail(openJournalWhenSettled(path));
}

Failable<void> mergeDeviceEvents(const std::string& folder, const std::string& from,
                                 const std::string& to) {
    const std::string fromPath = eventTrailPath(folder, from);
    Failable<EventTrail> moving = readDeviceEvents(folder, from);
    if (!moving) {
        return moving.failure();
    }
    // No bytes at all: the trail is missing or an empty file, so the target need not be opened or
    // waited for.
    if (moving->events.empty() && moving->intactBytes == 0 && !moving->tornTail) {
        return removeJournalFile(fromPath);
    }
    const std::string path = eventTrailPath(folder, to);
    Failable<std::unique_ptr<JournalIo>> io = openForAppend(path, std::chrono::seconds(3));
    if (!io) {
        return io.failure();
    }
    const EventTrail trail = decodeEventTrail(**io);
    // What an earlier merge wrote before it was cut short is there already.
    std::vector<DeviceEvent> missing;
    for (const DeviceEvent& event : moving->events) {
        bool there = false;
        for (const DeviceEvent& kept : trail.events) {
            // Numbers are left out because appendAll gives new ones. If events 1, 2 and 3 go to a
            // trail ending at 5, they become 6, 7 and 8; should the write stop inside 8, the next
            // merge finds the first two there and appends only the third, again as 8.
            there = there || sameExceptNumber(event, kept);
        }
        if (!there) {
            missing.push_back(event);
        }
    }
    if (!missing.empty()) {
        if (Failable<void> appended = appendAll(**io, trail, std::move(missing)); !appended) {
            return appended;
        }
    }
    // Reached only when the missing events are synced or none were missing; an error before this
    // leaves `from` in place for another merge.
    return removeJournalFile(fromPath);
}
