// Formatting of wall-clock times as text through ICU date patterns.

#ifndef BASE_TIME_TIME_FORMAT_H_
#define BASE_TIME_TIME_FORMAT_H_

#include <unicode/timezone.h>

#include <string>
#include <string_view>

#include "base/time/time.h"

namespace base {

// Formats `time` with the ICU date pattern `pattern` (UTF-8) for the locale
// "en_US", in `zone` or, when it is null, in ICU's default zone. A run of
// more than three "S" prints digits beyond the millisecond: "SSSSSS" gives
// microseconds.
std::string FormatTimeWithPattern(WallTime time, std::string_view pattern,
                                  const icu::TimeZone* zone);

// The HTTP date form, e.g. "Tue, 05 Mar 2024 07:08:09 GMT".
std::string FormatHttpDate(WallTime time);

}  // namespace base

#endif  // BASE_TIME_TIME_FORMAT_H_
