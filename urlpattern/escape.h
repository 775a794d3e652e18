// Escaping of literal text for the two languages a URL pattern meets: the
// regular expressions generated from it and the pattern syntax itself.

#ifndef URLPATTERN_ESCAPE_H_
#define URLPATTERN_ESCAPE_H_

#include <string>
#include <string_view>

namespace urlpattern {

// Appends `text` with a backslash before each of . + * ? ^ $ { } ( ) [ ] | /
// and the backslash.
void AppendRegexEscaped(std::string_view text, std::string* out);

// AppendRegexEscaped into a new string of exactly the escaped length.
std::string EscapeRegexText(std::string_view text);

// The number of bytes AppendRegexEscaped adds for `text`.
size_t RegexEscapedLength(std::string_view text);

// Appends `text` with a backslash before each of + * ? : { } ( ) and the
// backslash, so that the pattern parser reads it as fixed text.
void AppendPatternEscaped(std::string_view text, std::string* out);

}  // namespace urlpattern

#endif  // URLPATTERN_ESCAPE_H_
