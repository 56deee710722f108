#pragma once

#include <cstdint>
#include <string>

// Local wall-clock date and time in whole seconds, with a status. Ordering
// comparisons involving an invalid value are false; two values are equal when
// their statuses are equal and, if valid, their times are equal.
// Held as whole seconds since 30 December 1899 00:00 (the OLE date origin),
// so days() gives the classic OLE day count.
class COleDateTime {
  public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTime() = default;  // 0, valid: 30.12.1899 00:00:00
    // Invalid when a field is out of range (month 1..12, day of that month,
    // hour 0..23, minute and second 0..59, year 100..9999).
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    static COleDateTime currentTime();  // now, local time, whole seconds
    static COleDateTime fromSeconds(int64_t secondsSinceOrigin);
    static COleDateTime invalidValue();

    DateTimeStatus GetStatus() const { return status_; }
    void SetStatus(DateTimeStatus s) { status_ = s; }
    int64_t seconds() const { return seconds_; }  // since the origin
    double days() const { return static_cast<double>(seconds_) / 86400.0; }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;

    // strftime-style: %d %m %Y %H %M %S and %% are understood.
    std::string Format(const char* format) const;

    COleDateTime addSeconds(int64_t s) const;
    int64_t secondsTo(const COleDateTime& later) const { return later.seconds_ - seconds_; }

    bool operator==(const COleDateTime& o) const;
    bool operator!=(const COleDateTime& o) const { return !(*this == o); }
    bool operator<(const COleDateTime& o) const;
    bool operator>(const COleDateTime& o) const;
    bool operator<=(const COleDateTime& o) const;
    bool operator>=(const COleDateTime& o) const;

  private:
    int64_t seconds_ = 0;
    DateTimeStatus status_ = valid;
};
