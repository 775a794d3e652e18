// The parser of one URL-component pattern: pattern text to ParsedPattern.

#ifndef URLPATTERN_PARSE_H_
#define URLPATTERN_PARSE_H_

#include <string>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "urlpattern/pattern.h"

namespace urlpattern {

// Brings fixed text and group prefixes and suffixes into the canonical form
// of the URL component the pattern will be compared with. Every encoder maps
// the empty text to the empty string.
using PartEncoder =
    absl::FunctionRef<absl::StatusOr<std::string>(std::string_view)>;

// Parses `pattern`. Tokenizer and encoder errors are returned unchanged; the
// parser's own errors are INVALID_ARGUMENT.
[[nodiscard]] absl::StatusOr<ParsedPattern> ParsePattern(
    std::string_view pattern, PartEncoder encoder,
    const PatternOptions& options);

}  // namespace urlpattern

#endif  // URLPATTERN_PARSE_H_
