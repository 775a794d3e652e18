/*
 * Reads loosely written dates by splitting the text into tokens and letting each token fill the
 * date fields it is recognised as. Scanning is one pass from left to right, and for most fields
 * the first value found stays, so the order of tokens matters. How a dash or a number is read also
 * depends on the fields already filled. Once the scan is done, the fields become seconds by
 * calendar arithmetic, corrected by a numeric offset, else by a named zone, else read as UTC or as
 * local time through libc.
 */
#include "base/time/time_parse.h"

#include <time.h>

#include <array>
#include <limits>
#include <mutex>

#include "base/time/libc_time_lock.h"

namespace base {

namespace {

// Works as a marker because the numbers read from the text are never negative.
constexpr int kUnset = -1;
// Longer texts are rejected outright rather than scanned.
constexpr int kMaxTokens = 1001;
// Also keeps the step to microseconds within int64: the last accepted year gives roughly 9.7e17.
constexpr int kMaxYear = 32767;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Three-letter names, lower case, matched on the first three letters of a word.
constexpr std::array<const char*, 12> kMonthNames = {
    "jan", "feb", "mar", "apr", "may", "jun",
    "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 7> kDayNames = {"sun", "mon", "tue", "wed",
                                                  "thu", "fri", "sat"};

// An offset is counted in minutes east of UTC, so it is subtracted from the local reading to get
// UTC.
struct ZoneName {
  const char* name;
  int offset_minutes;
};
// Daylight-saving names already include their hour of daylight offset.
constexpr std::array<ZoneName, 15> kZoneNames = {{
    {"pst", -8 * 60},
    {"pdt", -7 * 60},
    {"mst", -7 * 60},
    {"mdt", -6 * 60},
    {"cst", -6 * 60},
    {"cdt", -5 * 60},
    {"est", -5 * 60},
    {"edt", -4 * 60},
    {"ast", -4 * 60},
    {"nst", -(3 * 60 + 30)},
    {"gmt", 0},
    {"bst", 1 * 60},
    {"met", 1 * 60},
    {"eet", 2 * 60},
    {"jst", 9 * 60},
}};

// Two-digit years: 00-69 are 2000-2069, 70-99 are 1970-1999.
int ExpandYear(int year) {
  if (year < 70) return year + 2000;
  if (year < 100) return year + 1900;
  return year;
}

// Days from 1970-01-01 to the first of the given month (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int64_t month) {
  // Counts years from March, which puts the leap day at the end of the year; January and February
  // belong to the year before.
  year -= month <= 2;
  // Division rounds toward zero, so negative years are shifted first to round down instead.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Days from 1 March to the month's first day: 0 for March, (153 + 2) / 5 = 31 for April, 306 for
  // January.
  const int64_t day_of_year =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For January 1970 the year is 1969, era 4 and year_of_era 369. That gives 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// What the scan has found so far. The numeric offset is kept apart from the named zone because
// "GMT+0100" carries both, and the number then decides.
struct DateFields {
  int year = kUnset;
  int month = kUnset;  // 1-12 once set (numeric dates may carry further)
  int day = kUnset;
  int day_of_week = kUnset;
  int hour = kUnset;
  int minute = kUnset;
  int second = kUnset;
  int microsecond = 0;
  bool has_zone = false;
  bool zone_is_gmt = false;
  int zone_offset_minutes = 0;
  bool has_numeric_offset = false;
  int numeric_offset_minutes = 0;

  // Seconds since the Unix epoch of the fields read as UTC, with values
  // beyond their range carried into the next larger field.
  int64_t SecondsAsUtc() const {
    // Year, month, day and the clock fields must be set, since kUnset would count as -1. A month
    // of 0 carries back: 2024-0-5 gives 24287 months, which is December 2023. Day 31 of April
    // becomes 1 May through the plain addition of days.
    const int64_t months = static_cast<int64_t>(year) * 12 + (month - 1);
    const int64_t normal_year = months >= 0 ? months / 12 : (months - 11) / 12;
    const int64_t normal_month = months - normal_year * 12 + 1;
    const int64_t days = DaysFromCivil(normal_year, normal_month) + (day - 1);
    return days * 86400 + static_cast<int64_t>(hour) * 3600 + minute * 60 +
           second;
  }
};

// Reads the tokens of a date-time text into DateFields. Each token is
// recognised by its first characters; anything unrecognised is skipped.
class TimeTextParser {
 public:
  // Keeps a view, not a copy, so the text must outlive the parser. Without a NUL, find returns
  // npos and substr takes the whole text.
  explicit TimeTextParser(std::string_view text)
      : text_(text.substr(0, text.find('\0'))) {}

  // False when the text has too many tokens.
  bool Scan() {
    int tokens = 0;
    size_t i = 0;
    while (i < text_.size()) {
      if (IsSeparator(i)) {
        ++i;
        continue;
      }
      // Separators do not count toward the limit.
      if (++tokens > kMaxTokens) return false;
      i = ParseToken(i);
    }
    return true;
  }

  // Handed out as mutable so that the caller can fill in clock fields the text left unset.
  DateFields& fields() { return fields_; }

 private:
  // The text ends at its first NUL; reads beyond the end see NUL.
  char At(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  bool IsIsoTimeSeparator(size_t i) const {
    return At(i) == 'T' && IsDigit(At(i + 1));
  }

  // The answer can change during the scan because it looks at fields_.year. In "05-Mar-24" the
  // first dash has no digit after it and the second follows a letter while the year is unset, so
  // both separate. In "Mar 5 2024 07:08:09 GMT-0500" the year is known, and the dash starts an
  // offset.
  bool IsSeparator(size_t i) const {
    switch (At(i)) {
      case ' ':
      case '\t':
      case ',':
      case ';':
      case '/':
      case '(':
      case ')':
      case '[':
      case ']':
        return true;
      case '-':
        // A dash is a sign unless no digit follows, or it is the second dash
        // of a date such as 05-Mar-24 (a month name before it, no year yet).
        return !IsDigit(At(i + 1)) ||
               (i > 0 && IsAlpha(At(i - 1)) && fields_.year == kUnset);
      default:
        return IsIsoTimeSeparator(i);
    }
  }

  // '+' and '-' end a token so that "GMT+0100" splits into a zone and an offset. ':' and '.' do
  // not, so a rejected clock time is skipped as a whole. The NUL that At returns past the end is
  // what stops TokenEnd.
  bool IsTokenEnd(size_t i) const {
    switch (At(i)) {
      case '\0':
      case '\t':
      case ' ':
      case '(':
      case ')':
      case '+':
      case ',':
      case '-':
      case '/':
      case ';':
      case '[':
      case ']':
        return true;
      default:
        return IsIsoTimeSeparator(i);
    }
  }

  size_t TokenEnd(size_t i) const {
    while (!IsTokenEnd(i)) ++i;
    return i;
  }

  // Counts the digits starting at `i` and stores their value (saturated;
  // only short runs are ever used as numbers).
  size_t Digits(size_t i, int* value) const {
    size_t n = 0;
    int v = 0;
    for (; IsDigit(At(i + n)); ++n) {
      // Stops growing at nine digits, at most 999999999, which fits an int. The count returned is
      // still the full length of the run, and callers judge by that.
      if (v < 100000000) v = v * 10 + (At(i + n) - '0');
    }
    *value = v;
    return n;
  }

  // Returns the position after the token starting at `i`, always past `i`.
  size_t ParseToken(size_t i) {
    const char c = At(i);
    size_t next;
    if (c == '+' || c == '-') {
      next = ParseOffset(i);
    } else if (IsDigit(c)) {
      next = ParseNumber(i);
    } else if (IsAlpha(c)) {
      next = ParseWord(i);
    } else {
      next = TokenEnd(i);
    }
    // Guarantees progress, so Scan cannot loop forever on one position.
    return next > i ? next : i + 1;
  }

  // "+" or "-" followed by H, HH or HHMM.
  size_t ParseOffset(size_t i) {
    int value = 0;
    const size_t n = Digits(i + 1, &value);
    // An offset may refine GMT, but after another named zone such as PST it is ignored.
    const bool zone_allows = !fields_.has_zone || fields_.zone_is_gmt;
    if ((n == 1 || n == 2 || n == 4) && !fields_.has_numeric_offset &&
        zone_allows) {
      // "+0530" gives 5 * 60 + 30 = 330 minutes and "+01" gives 60. Three digits are ambiguous and
      // set nothing.
      int minutes = n == 4 ? (value / 100) * 60 + value % 100 : value * 60;
      if (At(i) == '-') minutes = -minutes;
      fields_.has_numeric_offset = true;
      fields_.numeric_offset_minutes = minutes;
      // Marks the zone as known, so a zone name that comes later no longer counts.
      SetGmt();
    }
    return TokenEnd(i + 1);
  }

  size_t ParseWord(size_t i) {
    const size_t end = TokenEnd(i);
    const char a = ToLower(At(i));
    const char b = ToLower(At(i + 1));
    const char c = ToLower(At(i + 2));
    if (a == 'u' && b == 't' && !IsAlpha(At(i + 2))) {
      if (!fields_.has_zone) SetGmt();
      return end;
    }
    if (!IsAlpha(At(i + 1)) || !IsAlpha(At(i + 2))) return end;
    // Only three letters are compared, so "March" and "Tuesday" match like their short forms.
    const auto matches = [&](const char* name) {
      return name[0] == a && name[1] == b && name[2] == c;
    };
    for (size_t m = 0; m < kMonthNames.size(); ++m) {
      if (matches(kMonthNames[m])) {
        if (fields_.month == kUnset) fields_.month = static_cast<int>(m) + 1;
        return end;
      }
    }
    for (size_t d = 0; d < kDayNames.size(); ++d) {
      if (matches(kDayNames[d])) {
        if (fields_.day_of_week == kUnset)
          fields_.day_of_week = static_cast<int>(d);
        return end;
      }
    }
    for (const ZoneName& zone : kZoneNames) {
      if (matches(zone.name)) {
        if (!fields_.has_zone) {
          fields_.has_zone = true;
          fields_.zone_is_gmt = zone.offset_minutes == 0;
          fields_.zone_offset_minutes = zone.offset_minutes;
        }
        return end;
      }
    }
    return end;
  }

  size_t ParseNumber(size_t i) {
    int value = 0;
    const size_t n = Digits(i, &value);
    const char next = At(i + n);
    if (next == ':') return ParseClockTime(i, n, value);
    // Once a month is known, the number is read on its own instead of as the start of a numeric
    // date.
    if ((next == '-' || next == '/') && IsDigit(At(i + n + 1)) &&
        fields_.month == kUnset) {
      return ParseNumericDate(i, n, value);
    }
    if (IsAlpha(next)) return TokenEnd(i);  // "1st", "2nd": not a field
    if (n == 1) {
      if (fields_.day == kUnset) fields_.day = value;
    } else if (n == 2) {
      // The first two-digit number up to 31 is the day and the next one the year: "05 Mar 99"
      // gives day 5, year 1999. A number above 31 cannot be a day and goes straight to the year.
      if (fields_.day == kUnset && value <= 31) {
        fields_.day = value;
      } else if (fields_.year == kUnset) {
        fields_.year = ExpandYear(value);
      }
    } else if (n == 4 || n == 5) {
      // Five digits are let in so that the caller can refuse a year such as 32768 instead of
      // missing it.
      if (fields_.year == kUnset) fields_.year = value;
    }
    return TokenEnd(i + n);
  }

  // hour ":" minute [":" second] ["." fraction] ["Z"] [spaces "am" | "pm"]
  size_t ParseClockTime(size_t i, size_t hour_digits, int hour) {
    // The first complete clock time stays; later ones are skipped. Hour, minute and second are
    // stored only after their digit counts have been checked, so a malformed time leaves them
    // untouched.
    if ((fields_.hour != kUnset && fields_.minute != kUnset) ||
        hour_digits > 2) {
      return TokenEnd(i);
    }
    size_t j = i + hour_digits + 1;
    int minute = 0;
    const size_t minute_digits = Digits(j, &minute);
    if (minute_digits < 1 || minute_digits > 2) return TokenEnd(i);
    j += minute_digits;
    int second = kUnset;
    if (At(j) == ':') {
      const size_t second_digits = Digits(j + 1, &second);
      if (second_digits < 1 || second_digits > 2) return TokenEnd(i);
      j += 1 + second_digits;
    }
    int microsecond = 0;
    if (At(j) == '.' && IsDigit(At(j + 1))) {
      ++j;
      // ".25" adds 2 * 100000 and 5 * 10000, which is 250000 microseconds.
      int scale = 100000;
      for (; IsDigit(At(j)); ++j) {
        microsecond += (At(j) - '0') * scale;
        scale /= 10;  // digits past the sixth add nothing
      }
    }
    if (At(j) == 'Z') {
      // Replaces a zone name read earlier, unlike the names in ParseWord, which give way to one
      // already set.
      SetGmt();
      ++j;
    }
    // Looks ahead with its own index; if no am or pm follows, j stays put and the next word is
    // left to Scan.
    size_t k = j;
    while (At(k) == ' ' || At(k) == '\t') ++k;
    const char meridiem = ToLower(At(k));
    if ((meridiem == 'a' || meridiem == 'p') && ToLower(At(k + 1)) == 'm') {
      // 12 pm stays 12 and 12 am becomes 0. An hour already above 12, as in "13:08 pm", is left
      // alone.
      if (meridiem == 'p' && hour < 12) hour += 12;
      if (meridiem == 'a' && hour == 12) hour = 0;
      j = k + 2;
    }
    fields_.hour = hour;
    fields_.minute = minute;
    fields_.second = second;
    fields_.microsecond = microsecond;
    return TokenEnd(j);
  }

  // first ("-" | "/") middle ("-" | "/") last, in one of three orders.
  size_t ParseNumericDate(size_t i, size_t first_digits, int first) {
    // A rejected date gives up only its first number: the token ends at the dash or slash after
    // it, and scanning goes on from there.
    const size_t skip = TokenEnd(i);
    if (first_digits != 1 && first_digits != 2 && first_digits != 4)
      return skip;
    size_t j = i + first_digits + 1;
    int middle = 0;
    const size_t middle_digits = Digits(j, &middle);
    if (middle_digits < 1 || middle_digits > 2) return skip;
    j += middle_digits;
    if (At(j) != '-' && At(j) != '/') return skip;
    ++j;
    int last = 0;
    const size_t last_digits = Digits(j, &last);
    if (last_digits != 1 && last_digits != 2 && last_digits != 4) return skip;
    j += last_digits;
    if ((IsAlpha(At(j)) || IsDigit(At(j))) && !IsIsoTimeSeparator(j))
      return skip;

    // The first number picks the order: 0 or 32 and up can only be a year, 1 to 12 is taken as a
    // month, 13 to 31 as a day. So "0-3-5" is 5 March 2000, "1-2-3" is 2 January 2003 and
    // "13/03/2024" is 13 March. A day or year read earlier is overwritten.
    if (first == 0 || first >= 32) {  // year-month-day
      if (middle >= 13 || last >= 32) return skip;
      fields_.year = ExpandYear(first);
      fields_.month = middle;
      fields_.day = last;
    } else if (first <= 12) {  // month/day/year
      fields_.month = first;
      fields_.day = middle;
      fields_.year = ExpandYear(last);
    } else if (middle <= 12) {  // day/month/year
      fields_.day = first;
      fields_.month = middle;
      fields_.year = ExpandYear(last);
    } else {
      return skip;
    }
    // Stops right after the last digit so that the 'T' of "2024-03-05T07:08" is still seen as a
    // separator before the time.
    return j;
  }

  void SetGmt() {
    fields_.has_zone = true;
    fields_.zone_is_gmt = true;
    fields_.zone_offset_minutes = 0;
  }

  std::string_view text_;
  DateFields fields_;
};

// Seconds since the Unix epoch of the fields read as local time.
int64_t LocalFieldsToSeconds(const DateFields& f) {
  if (f.year >= 1970) {
    struct tm fields = {};
    fields.tm_year = f.year - 1900;
    fields.tm_mon = f.month - 1;
    fields.tm_mday = f.day;
    fields.tm_hour = f.hour;
    fields.tm_min = f.minute;
    fields.tm_sec = f.second;
    // A negative value asks mktime to work out itself whether daylight saving applies on that
    // date.
    fields.tm_isdst = -1;
    time_t seconds;
    {
      // mktime depends on the process-wide zone settings, so the call runs under the shared lock,
      // held no longer than needed.
      std::lock_guard<std::mutex> hold(LibcTimeLock());
      seconds = mktime(&fields);
    }
    // -1 is both the failure value and the valid second before the epoch. That second falls
    // through to the fixed offset, which gives -1 again when the zone had the same offset then.
    if (seconds != -1) return seconds;
  }
  // Before 1970, or when mktime fails, use the zone's offset on 1970-01-02
  // as a fixed offset.
  const time_t reference = 86400;
  struct tm local = {};
  {
    std::lock_guard<std::mutex> hold(LibcTimeLock());
    localtime_r(&reference, &local);
  }
  DateFields as_fields;
  as_fields.year = local.tm_year + 1900;
  as_fields.month = local.tm_mon + 1;
  as_fields.day = local.tm_mday;
  as_fields.hour = local.tm_hour;
  as_fields.minute = local.tm_min;
  as_fields.second = local.tm_sec;
  // At five hours behind UTC the reference reads 19:00 on 1 January, so this is 68400 - 86400 =
  // -18000, and subtracting it below adds five hours.
  const int64_t offset_seconds = as_fields.SecondsAsUtc() - reference;
  return f.SecondsAsUtc() - offset_seconds;
}

}  // namespace

bool ParseTimeText(std::string_view text, bool is_local, int64_t* unix_us) {
  *unix_us = 0;
  TimeTextParser parser(text);
  if (!parser.Scan()) return false;
  DateFields& f = parser.fields();
  // The clock may be missing and then means midnight, but a date without day, month or year is
  // refused.
  if (f.month == kUnset || f.day == kUnset || f.year == kUnset ||
      f.year > kMaxYear) {
    return false;
  }
  if (f.hour == kUnset) f.hour = 0;
  if (f.minute == kUnset) f.minute = 0;
  if (f.second == kUnset) f.second = 0;

  int64_t seconds;
  // Tested before has_zone because reading an offset also sets that flag. "07:08:09 +0100" becomes
  // 06:08:09 UTC.
  if (f.has_numeric_offset) {
    seconds = f.SecondsAsUtc() - int64_t{f.numeric_offset_minutes} * 60;
  } else if (f.has_zone) {
    seconds = f.SecondsAsUtc() - int64_t{f.zone_offset_minutes} * 60;
  } else if (!is_local) {
    seconds = f.SecondsAsUtc();
  } else {
    seconds = LocalFieldsToSeconds(f);
  }
  *unix_us = seconds * TimeDelta::kMicrosecondsPerSecond + f.microsecond;
  return true;
}

bool WallTimeFromString(std::string_view text, bool is_local, WallTime* out) {
  *out = WallTime();
  int64_t unix_us = 0;
  if (text.empty() || !ParseTimeText(text, is_local, &unix_us)) return false;
  int64_t us = unix_us;
  // The two extreme values pass through unshifted, and a sum that overflows is clamped to the
  // maximum.
  if (us != std::numeric_limits<int64_t>::max() &&
      us != std::numeric_limits<int64_t>::min() &&
      __builtin_add_overflow(unix_us, WallTime::kUnixEpochMicroseconds, &us)) {
    us = std::numeric_limits<int64_t>::max();
  }
  *out = WallTime::FromMicroseconds(us);
  return true;
}

}  // namespace base
