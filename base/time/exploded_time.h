// Conversions between WallTime and broken-down calendar fields, in UTC or in
// the process's local time zone.

#ifndef BASE_TIME_EXPLODED_TIME_H_
#define BASE_TIME_EXPLODED_TIME_H_

#include <cstdint>

#include "base/time/time.h"

namespace base {

struct ExplodedTime {
  int32_t year = 0;          // full year, e.g. 2024
  int32_t month = 0;         // 1-12
  int32_t day_of_week = 0;   // 0-6, 0 = Sunday
  int32_t day_of_month = 0;  // 1-31
  int32_t hour = 0;          // 0-23
  int32_t minute = 0;        // 0-59
  int32_t second = 0;        // 0-60 (60 for a leap second)
  int32_t millisecond = 0;   // 0-999
};

// Splits `time` into calendar fields, in local time when `is_local` is set.
ExplodedTime WallTimeToExploded(WallTime time, bool is_local);

// Joins calendar fields into `*out`. Fields out of range (30 February, hour
// 24) fail instead of carrying over. On failure `*out` is the null time.
[[nodiscard]] bool WallTimeFromExploded(bool is_local, const ExplodedTime& exploded,
                          WallTime* out);

// Every field except the year lies in its range.
bool ExplodedTimeIsValid(const ExplodedTime& exploded);

// Compares every field except the day of week.
bool ExplodedTimeEquals(const ExplodedTime& a, const ExplodedTime& b);

}  // namespace base

#endif  // BASE_TIME_EXPLODED_TIME_H_
