#include "recording/LocalTime.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

// Seconds from the OLE origin (30.12.1899) to 01.01.1970.
constexpr int64_t kUnixOffset = 25569LL * 86400;

// Every zone change since 1970 falls on a quarter of an hour of UTC, so one
// offset holds for a whole 900-second block. A few blocks are cached per
// thread: an export converts millions of consecutive seconds, and
// localtime_r costs far more than the row it dates.
constexpr int64_t kBlock = 900;
constexpr int kSlots = 64;

std::atomic<unsigned> zoneGeneration{1};

struct Slot {
    int64_t block = INT64_MIN;
    int64_t offset = 0;
};

struct OffsetCache {
    unsigned generation = 0;
    Slot slots[kSlots];
};

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

int64_t offsetFromLibrary(int64_t utcSeconds) {
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
#ifdef _WIN32
    // No tm_gmtoff here: the offset is what the local fields are ahead of
    // UTC's (never more than a day, so the day of the year tells the rest).
    std::tm utc{};
    if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) {
        return 0;
    }
    const int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                  : local.tm_yday - utc.tm_yday;
    return ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60 +
           local.tm_sec - utc.tm_sec;
#else
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
#endif
}

}  // namespace

int64_t utcNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

UtcInstant utcInstantOf(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
    const int64_t seconds = floorDiv(ms, 1000);
    return {seconds, static_cast<uint16_t>(ms - seconds * 1000)};
}

int64_t localOffsetAt(int64_t utcSeconds) {
    thread_local OffsetCache cache;
    const unsigned generation = zoneGeneration.load(std::memory_order_acquire);
    if (cache.generation != generation) {
        cache = OffsetCache{};
        cache.generation = generation;
    }
    const int64_t block = floorDiv(utcSeconds, kBlock);
    Slot& slot = cache.slots[static_cast<size_t>(block & (kSlots - 1))];
    if (slot.block != block) {
        slot.block = block;
        slot.offset = offsetFromLibrary(block * kBlock);
    }
    return slot.offset;
}

COleDateTime localFromUtc(int64_t utcSeconds) {
    return COleDateTime::fromSeconds(utcSeconds + localOffsetAt(utcSeconds) + kUnixOffset);
}

int64_t utcFromLocal(const COleDateTime& localTime) {
    const int64_t wall = localTime.seconds() - kUnixOffset;
    // No zone changes twice within two days: the offsets a day either side
    // are the only candidates.
    const int64_t before = localOffsetAt(wall - 86400);
    const int64_t after = localOffsetAt(wall + 86400);
    const int64_t underBefore = wall - before;
    const int64_t underAfter = wall - after;
    const bool beforeFits = localOffsetAt(underBefore) == before;
    const bool afterFits = localOffsetAt(underAfter) == after;
    if (beforeFits && afterFits) {
        return underBefore < underAfter ? underBefore : underAfter;
    }
    if (afterFits) {
        return underAfter;
    }
    return underBefore;
}

void setProcessTimeZone(const char* zone) {
#ifdef _WIN32
    // An empty TZ is as good as none: the system's zone applies.
    _putenv_s("TZ", zone != nullptr ? zone : "");
    _tzset();
#else
    if (zone != nullptr) {
        setenv("TZ", zone, 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
#endif
    zoneGeneration.fetch_add(1, std::memory_order_release);
}
