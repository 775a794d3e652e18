// Wildcard matching of UTF-8 text.

#ifndef BASE_STRINGS_PATTERN_H_
#define BASE_STRINGS_PATTERN_H_

#include <string_view>

namespace base {

// Whether the whole of `text` matches `pattern`, both read as UTF-8 code
// points. In the pattern "*" matches any run of code points (including
// none), "?" matches zero or one code point, and a backslash makes the next
// character literal (a lone backslash at the end is ignored). An ill-formed
// sequence in either input never equals anything, so in the text only a
// wildcard matches it.
//
// Runs in O(pattern length * text length) time and O(text length) space.
bool MatchWildcardPattern(std::string_view text, std::string_view pattern);

}  // namespace base

#endif  // BASE_STRINGS_PATTERN_H_
