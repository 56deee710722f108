/*
 * Turns calendar fields into one signed count of seconds and back again. The field constructor
 * checks its arguments and goes through daysFromCivil; the date getters floor the count to a day
 * and send it through civilFromDays, anew on each call, since only the count and the status are
 * kept. The getters, Format and addSeconds take no notice of the status, so an invalid value still
 * yields a date and GetStatus has to be asked separately.
 */
#include "recording/COleDateTime.h"

#include <ctime>

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 30.12.1899 to 01.01.1970.
constexpr int64_t kUnixEpochDays = 25569;

// Days since 01.01.1970 of a proleptic Gregorian date (Howard Hinnant's
// algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. 1 January has month index 10, so (153 * 10 + 2) / 5 = 306. Adding -3 to
    // an unsigned month wraps round to the right index.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
};

Civil civilFromDays(int64_t z) {
    z += 719468;
    // Division truncates toward zero, so a negative day is shifted first to land in the era below.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. On an era's last day, 146096, that leaves
    // 146096 - 100 + 4 - 1 = 145999 and year 399; without the last term it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Rounds down where / rounds toward zero: one second before the origin is day -1, not day 0, and
// so reads as 23:59:59 on 29.12.1899.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    // The month is tested before daysInMonth runs, because that indexes its table with it
    // unchecked.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        status_ = invalid;
        return;
    }
    const int64_t days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kUnixEpochDays;
    // The product needs the 64 bits of days: 01.01.1970 is already 25569 * 86400 = 2209161600.
    seconds_ = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

COleDateTime COleDateTime::currentTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
}

COleDateTime COleDateTime::fromSeconds(int64_t secondsSinceOrigin) {
    COleDateTime t;
    t.seconds_ = secondsSinceOrigin;
    return t;
}

COleDateTime COleDateTime::invalidValue() {
    COleDateTime t;
    t.status_ = invalid;
    return t;
}

int COleDateTime::GetYear() const {
    return civilFromDays(floorDiv(seconds_, kSecondsPerDay) - kUnixEpochDays).year;
}
int COleDateTime::GetMonth() const {
    return civilFromDays(floorDiv(seconds_, kSecondsPerDay) - kUnixEpochDays).month;
}
int COleDateTime::GetDay() const {
    return civilFromDays(floorDiv(seconds_, kSecondsPerDay) - kUnixEpochDays).day;
}
int COleDateTime::GetHour() const {
    return static_cast<int>((seconds_ - floorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay) /
                            3600);
}
int COleDateTime::GetMinute() const {
    return static_cast<int>((seconds_ - floorDiv(seconds_, 3600) * 3600) / 60);
}
int COleDateTime::GetSecond() const {
    return static_cast<int>(seconds_ - floorDiv(seconds_, 60) * 60);
}

std::string COleDateTime::Format(const char* format) const {
    std::string out;
    char field[16];
    for (const char* p = format; *p; ++p) {
        // A lone % at the end is copied as it is, so the step below can't run past the terminator.
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
            case 'd':
                snprintf(field, sizeof field, "%02d", GetDay());
                break;
            case 'm':
                snprintf(field, sizeof field, "%02d", GetMonth());
                break;
            case 'Y':
                snprintf(field, sizeof field, "%d", GetYear());
                break;
            case 'H':
                snprintf(field, sizeof field, "%02d", GetHour());
                break;
            case 'M':
                snprintf(field, sizeof field, "%02d", GetMinute());
                break;
            case 'S':
                snprintf(field, sizeof field, "%02d", GetSecond());
                break;
            case '%':
                snprintf(field, sizeof field, "%%");
                break;
            default:
                // An unknown letter keeps its percent sign: %y comes out as %y.
                snprintf(field, sizeof field, "%%%c", *p);
                break;
        }
        out += field;
    }
    return out;
}

COleDateTime COleDateTime::addSeconds(int64_t s) const {
    COleDateTime t = *this;
    t.seconds_ += s;
    return t;
}

bool COleDateTime::operator==(const COleDateTime& o) const {
    return status_ == o.status_ && (status_ != valid || seconds_ == o.seconds_);
}
bool COleDateTime::operator<(const COleDateTime& o) const {
    return status_ != invalid && o.status_ != invalid && seconds_ < o.seconds_;
}
bool COleDateTime::operator>(const COleDateTime& o) const {
    return status_ != invalid && o.status_ != invalid && seconds_ > o.seconds_;
}
bool COleDateTime::operator<=(const COleDateTime& o) const {
    return status_ != invalid && o.status_ != invalid && seconds_ <= o.seconds_;
}
// With an invalid operand both < and >= are false, so neither can stand in for the other's
// negation.
bool COleDateTime::operator>=(const COleDateTime& o) const {
    return status_ != invalid && o.status_ != invalid && seconds_ >= o.seconds_;
}
