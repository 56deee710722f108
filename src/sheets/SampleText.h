#pragma once

#include <cstddef>
#include <cstdint>

#include "recording/COleDateTime.h"

// Texts that both export writers put into their rows.

// Room for any text formatNumberG writes.
constexpr size_t kNumberTextMax = 32;
// The time text "'dd.mm.yyyy hh:mm:ss'", apostrophes included: 21 characters
// for any four-digit year.
constexpr size_t kTimeTextMax = 32;

// Writes `value` as the C runtime of the original platform prints "%g": six
// significant digits, trailing zeros dropped, exponent form with a sign and at
// least three digits (3.4e+038, 1e+006, 1e-005), "1.#INF" and "1.#QNAN" for
// the values that are not finite. Returns the number of characters written;
// no terminating zero.
size_t formatNumberG(double value, char* out);

// Formats sample times as "'%d.%m.%Y %H:%M:%S'". Keeps the date part of the
// last day it saw, since consecutive samples nearly always share it.
class TimeTextFormatter {
  public:
    // Returns the number of characters written; no terminating zero.
    size_t format(const COleDateTime& time, char* out);

  private:
    int64_t day_ = INT64_MIN;
    char date_[16] = {};
    size_t dateLength_ = 0;
};
