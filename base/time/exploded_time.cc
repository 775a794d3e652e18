/*
 * Converts between WallTime and calendar fields by way of Unix milliseconds and the C library's
 * time functions. The library carries out-of-range fields over instead of failing, so
 * WallTimeFromExploded splits its own result again and compares it with the input. LibcTimeLock is
 * a plain mutex taken around each library call alone; holding it across a call to another function
 * here would deadlock.
 */
#include "base/time/exploded_time.h"

#include <time.h>

#include <mutex>

#include "base/time/libc_time_lock.h"

namespace base {

namespace {

// Milliseconds since the Unix epoch that stand for times a 32-bit time_t
// C library cannot express, before and after its range.
constexpr int64_t kEarliestRepresentableMillis = INT64_C(-2147483648000);
// Includes the 999 milliseconds that follow the last whole second.
constexpr int64_t kLatestRepresentableMillis = INT64_C(2147483647999);

// Rounds toward minus infinity, where plain division rounds toward zero. `b` must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Takes the fields by value because mktime and timegm write normalized values back; the caller's
// copy stays as entered for another attempt.
time_t JoinFields(struct tm fields, bool is_local) {
  std::lock_guard<std::mutex> hold(LibcTimeLock());
  return is_local ? mktime(&fields) : timegm(&fields);
}

time_t JoinFieldsWithDst(struct tm fields, int is_dst, bool is_local) {
  fields.tm_isdst = is_dst;
  return JoinFields(fields, is_local);
}

}  // namespace

ExplodedTime WallTimeToExploded(WallTime time, bool is_local) {
  const int64_t millis = WallTimeToUnixMillis(time);
  const time_t seconds = static_cast<time_t>(FloorDiv(millis, 1000));

  struct tm fields = {};
  bool split = false;
  {
    std::lock_guard<std::mutex> hold(LibcTimeLock());
    split = (is_local ? localtime_r(&seconds, &fields)
                      : gmtime_r(&seconds, &fields)) != nullptr;
  }
  ExplodedTime exploded;
  if (!split) return exploded;  // all zero: not a valid calendar date
  // struct tm counts years from 1900 and months from 0.
  exploded.year = fields.tm_year + 1900;
  exploded.month = fields.tm_mon + 1;
  exploded.day_of_week = fields.tm_wday;
  exploded.day_of_month = fields.tm_mday;
  exploded.hour = fields.tm_hour;
  exploded.minute = fields.tm_min;
  exploded.second = fields.tm_sec;
  // Flooring keeps this in 0-999 before 1970 too: -1 ms is second -1, and -1 - (-1000) = 999.
  exploded.millisecond =
      static_cast<int32_t>(millis - FloorDiv(millis, 1000) * 1000);
  return exploded;
}

bool WallTimeFromExploded(bool is_local, const ExplodedTime& exploded,
                          WallTime* out) {
  *out = WallTime();
  int32_t tm_mon = 0;
  int32_t tm_year = 0;
  // A month or year close to INT32_MIN would overflow in the shift to struct tm's counting.
  if (__builtin_sub_overflow(exploded.month, 1, &tm_mon) ||
      __builtin_sub_overflow(exploded.year, 1900, &tm_year)) {
    return false;
  }

  struct tm fields = {};
  fields.tm_sec = exploded.second;
  fields.tm_min = exploded.minute;
  fields.tm_hour = exploded.hour;
  fields.tm_mday = exploded.day_of_month;
  fields.tm_mon = tm_mon;
  fields.tm_year = tm_year;
  fields.tm_wday = exploded.day_of_week;
  fields.tm_yday = 0;
  // A negative flag lets mktime work out whether daylight-saving time applies.
  fields.tm_isdst = -1;

  int64_t millis = 0;
  int64_t seconds = JoinFields(fields, is_local);
  bool have_millis = false;
  if (seconds == -1) {
    // -1 is both an error and 1969-12-31 23:59:59 UTC; ask again with the
    // daylight-saving flag pinned each way to tell them apart.
    const int64_t standard = JoinFieldsWithDst(fields, 0, is_local);
    const int64_t daylight = JoinFieldsWithDst(fields, 1, is_local);
    if (standard >= 0) {
      // With both readings usable, the earlier moment wins.
      seconds = (daylight >= 0 && daylight < standard) ? daylight : standard;
    } else if (daylight != -1) {
      seconds = daylight;
    } else if (exploded.year != 1969 && exploded.year != 1970) {
      // In other years -1 cannot be the second before the Unix epoch, so a range limit stands in,
      // and the comparison below refuses it unless the fields name that moment. For 1969 and 1970
      // the -1 stays and is taken as a real second.
      millis = exploded.year <= 1968 ? kEarliestRepresentableMillis
                                     : kLatestRepresentableMillis;
      have_millis = true;
    }
  }
  if (!have_millis &&
      (__builtin_mul_overflow(seconds, int64_t{1000}, &millis) ||
       __builtin_add_overflow(millis, int64_t{exploded.millisecond},
                              &millis))) {
    return false;
  }

  // Kept apart from `*out`, which must stay null until the comparison has passed.
  WallTime joined;
  if (!WallTimeFromUnixMillis(millis, &joined)) return false;
  // Reject fields that the C library carried over into other fields.
  if (!ExplodedTimeEquals(WallTimeToExploded(joined, is_local), exploded))
    return false;
  *out = joined;
  return true;
}

// Checks each field on its own, so 30 February passes here although WallTimeFromExploded refuses
// it.
bool ExplodedTimeIsValid(const ExplodedTime& e) {
  return e.month >= 1 && e.month <= 12 && e.day_of_week >= 0 &&
         e.day_of_week <= 6 && e.day_of_month >= 1 && e.day_of_month <= 31 &&
         e.hour >= 0 && e.hour <= 23 && e.minute >= 0 && e.minute <= 59 &&
         e.second >= 0 && e.second <= 60 && e.millisecond >= 0 &&
         e.millisecond <= 999;
}

// WallTimeFromExploded depends on the weekday being left out, since its callers may pass any value
// there.
bool ExplodedTimeEquals(const ExplodedTime& a, const ExplodedTime& b) {
  return a.year == b.year && a.month == b.month &&
         a.day_of_month == b.day_of_month && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second &&
         a.millisecond == b.millisecond;
}

}  // namespace base
