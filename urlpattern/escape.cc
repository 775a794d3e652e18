/*
 * Copies text and puts a backslash before special characters, using one shared loop and a separate
 * character list for each target syntax.
 */
#include "urlpattern/escape.h"

namespace urlpattern {

namespace {

constexpr std::string_view kRegexSpecialChars = ".+*?^${}()[]|/\\";
// A colon starts a named group in a pattern, so it is listed here, while the regex list leaves it
// alone.
constexpr std::string_view kPatternSpecialChars = "+*?:{}()\\";

void AppendEscaped(std::string_view text, std::string_view special,
                   std::string* out) {
  for (char c : text) {
    if (special.find(c) != std::string_view::npos)
      out->push_back('\\');
    out->push_back(c);
  }
}

}  // namespace

void AppendRegexEscaped(std::string_view text, std::string* out) {
  AppendEscaped(text, kRegexSpecialChars, out);
}

size_t RegexEscapedLength(std::string_view text) {
  size_t length = text.size();
  for (char c : text) {
    if (kRegexSpecialChars.find(c) != std::string_view::npos)
      ++length;
  }
  return length;
}

std::string EscapeRegexText(std::string_view text) {
  std::string out;
  // "a.b" reserves 4 bytes, three characters and one backslash.
  out.reserve(RegexEscapedLength(text));
  AppendRegexEscaped(text, &out);
  return out;
}

void AppendPatternEscaped(std::string_view text, std::string* out) {
  AppendEscaped(text, kPatternSpecialChars, out);
}

}  // namespace urlpattern
