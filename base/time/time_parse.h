// Parsing of date-time text as it appears in HTTP headers, cookies and logs:
// RFC 1123 / 850 dates, asctime output, ISO 8601 date-times, numeric dates
// and many looser forms.

#ifndef BASE_TIME_TIME_PARSE_H_
#define BASE_TIME_TIME_PARSE_H_

#include <cstdint>
#include <string_view>

#include "base/time/time.h"

namespace base {

// Parses `text` (which ends at its first NUL, if any) into microseconds
// since the Unix epoch. Text without a time zone is read as local time when
// `is_local` is set, else as UTC. Returns false when no complete date (day,
// month and year) is found; `*unix_us` is then 0.
[[nodiscard]] bool ParseTimeText(std::string_view text, bool is_local, int64_t* unix_us);

// ParseTimeText moved to the WallTime origin. False for an empty text or one
// that does not parse; `*out` is then the null time.
[[nodiscard]] bool WallTimeFromString(std::string_view text, bool is_local, WallTime* out);

}  // namespace base

#endif  // BASE_TIME_TIME_PARSE_H_
