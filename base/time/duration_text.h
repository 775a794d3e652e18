// Durations written as text, e.g. "1h30m", "-2.5s", "250ms", "inf".

#ifndef BASE_TIME_DURATION_TEXT_H_
#define BASE_TIME_DURATION_TEXT_H_

#include <optional>
#include <string_view>

#include "base/time/time.h"

namespace base {

// Grammar: an optional sign, then "0", "inf", or one or more components
// without spaces, each a decimal number ("1", "1.5", ".5", "1.") directly
// followed by one of the units "ns", "us", "ms", "s", "m", "h", "d".
// Amounts below a microsecond count as nothing; sums saturate. Returns
// nothing for any other text.
[[nodiscard]] std::optional<TimeDelta> ParseDurationText(std::string_view text);

}  // namespace base

#endif  // BASE_TIME_DURATION_TEXT_H_
