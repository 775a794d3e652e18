// Parsing of MIME type text: "Content-Type" values with their parameters,
// "type/subtype" syntax and top-level type names. Stateless; any thread.

#ifndef NET_BASE_MIME_UTIL_H_
#define NET_BASE_MIME_UTIL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using MimeTypeParameters = std::vector<std::pair<std::string, std::string>>;

// Reads the type (up to the first space, tab, '(' or ';' after leading
// blanks) and the ";name=value" parameters of `text`. False, with nothing
// written, when the type holds no '/'. Names are kept as written; quoted
// values are unescaped; parameters without a value are dropped; duplicates
// stay. Either output may be null.
[[nodiscard]] bool ParseContentTypeText(std::string_view text,
                                        std::string* mime_type,
                                        MimeTypeParameters* parameters);

// Whether `text` is exactly "top/sub" with both parts HTTP tokens (leading
// white space before top and trailing white space after sub allowed).
// Either output may be null.
[[nodiscard]] bool SplitMimeType(std::string_view text,
                                 std::string* top_level_type,
                                 std::string* subtype);

// The registered top-level types (any case) and "x-" extensions.
bool IsValidTopLevelType(std::string_view name);

// The names the response-header parsers use for the two checks above.
[[nodiscard]] inline bool ParseMimeTypeWithoutParameter(
    std::string_view text, std::string* top_level_type, std::string* subtype) {
  return SplitMimeType(text, top_level_type, subtype);
}
inline bool IsValidTopLevelMimeType(std::string_view name) {
  return IsValidTopLevelType(name);
}

// "top/sub" of `text` without its parameters (cut at the first ';', and at
// the first ',' too with `accept_comma_separated`), or nothing when that is
// not a valid type.
std::optional<std::string> MediaTypeEssence(std::string_view text,
                                            bool accept_comma_separated);

}  // namespace net

#endif  // NET_BASE_MIME_UTIL_H_
