// Splitting a text into pieces at separator characters, at a separator text,
// or into key-value pairs.
//
// Views in the results point into the input and are valid only as long as it
// is.

#ifndef BASE_STRINGS_STRING_SPLIT_H_
#define BASE_STRINGS_STRING_SPLIT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

enum class WhitespaceHandling {
  kKeepWhitespace = 0,  // Pieces are kept as found.
  kTrimWhitespace = 1,  // AsciiWhitespaceSet is trimmed from both ends.
};

enum class SplitResultMode {
  kKeepEmpty = 0,  // Every piece is returned.
  kDropEmpty = 1,  // Empty pieces (after trimming) are left out.
};

// Splits `input` at every character that occurs in `separators`. A text with
// n separators gives n + 1 pieces before empty ones are dropped; an empty
// input gives no pieces at all.
std::vector<std::string> SplitText(std::string_view input,
                                   std::string_view separators,
                                   WhitespaceHandling whitespace,
                                   SplitResultMode mode);
std::vector<std::string_view> SplitTextViews(std::string_view input,
                                             std::string_view separators,
                                             WhitespaceHandling whitespace,
                                             SplitResultMode mode);

// Splits `input` at every non-overlapping occurrence of `delimiter`, searched
// left to right. An empty input gives one empty piece; an empty delimiter
// gives the whole input as its only piece, untrimmed.
std::vector<std::string_view> SplitTextBySubstring(
    std::string_view input, std::string_view delimiter,
    WhitespaceHandling whitespace, SplitResultMode mode);

using StringPairs = std::vector<std::pair<std::string, std::string>>;
using StringViewPairs =
    std::vector<std::pair<std::string_view, std::string_view>>;

// Splits "k1=v1;k2=v2" style text: pieces between `pair_delimiter`s are
// trimmed and empty ones skipped; each remaining piece adds one pair to the
// cleared `*pairs`, even when malformed. The key is the text before the first
// `key_value_delimiter`, the value what follows the run of delimiters there;
// neither is trimmed again. A piece without a delimiter adds ("", "") and a
// piece without a value adds (key, ""); both make the result false, but later
// pieces are still processed.
[[nodiscard]] bool SplitKeyValuePairs(std::string_view input, char key_value_delimiter,
                        char pair_delimiter, StringPairs* pairs);
[[nodiscard]] bool SplitKeyValueViewPairs(std::string_view input, char key_value_delimiter,
                            char pair_delimiter, StringViewPairs* pairs);

}  // namespace base

#endif  // BASE_STRINGS_STRING_SPLIT_H_
