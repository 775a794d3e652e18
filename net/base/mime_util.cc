/*
 * Reads MIME type text by scanning string views and copying out only the parts that are kept.
 * ParseContentTypeText is the lenient reader: it asks only for a slash in the type and hands the
 * first ';' to ParseParameters, which walks from one ';' to the next. SplitMimeType is the strict
 * one, checking both halves as tokens, and MediaTypeEssence cuts the text before relying on it.
 */
#include "net/base/mime_util.h"

#include <algorithm>
#include <array>

#include "base/strings/string_util.h"

namespace net {

namespace {

constexpr std::string_view kBlanks = " \t";

// HTTP token characters (the characters of header names): letters, digits
// and !#$%&'*+-.^_`|~. The HTTP layer's own token test is not part of this
// library, so the rule is kept here.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The empty check matters because std::all_of holds for an empty range; with it, SplitMimeType
// refuses "text/" and "/html".
bool IsTokenText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Gives text.size() rather than npos when only blanks remain, so callers can test for the end with
// one comparison.
size_t SkipBlanks(std::string_view text, size_t pos) {
  pos = text.find_first_not_of(kBlanks, pos);
  return pos == std::string_view::npos ? text.size() : pos;
}

// Reads a quoted value starting at the opening quote at `pos`: up to the
// next unescaped quote, a backslash taking the next character literally.
// Returns the position after the closing quote (or the end).
size_t ReadQuotedValue(std::string_view text, size_t pos, std::string* value) {
  for (++pos; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '"') return pos + 1;
    // A backslash that is the last character has nothing to escape and is kept as itself.
    if (c == '\\' && pos + 1 < text.size()) ++pos;
    value->push_back(text[pos]);
  }
  return pos;
}

void ParseParameters(std::string_view text, size_t pos,
                     MimeTypeParameters* parameters) {
  // `pos` is at a ';' throughout.
  while (pos + 1 < text.size()) {
    pos = SkipBlanks(text, pos + 1);
    if (pos == text.size()) return;
    const size_t name_end = text.find_first_of(";=", pos);
    if (name_end == std::string_view::npos) return;
    std::string_view name = text.substr(pos, name_end - pos);
    pos = name_end;
    if (text[pos] == ';') continue;  // No value: dropped.

    pos = SkipBlanks(text, pos + 1);
    if (pos == text.size()) return;
    if (text[pos] == ';') continue;  // Empty value: dropped.

    std::string value;
    if (text[pos] == '"') {
      pos = ReadQuotedValue(text, pos, &value);
      // Whatever follows the closing quote up to the next ';' is ignored.
      pos = text.find(';', pos);
    } else {
      const size_t end = text.find(';', pos);
      std::string_view raw = text.substr(
          pos, end == std::string_view::npos ? std::string_view::npos
                                             : end - pos);
      value = std::string(base::TrimChars(raw, kBlanks, base::kTrimTrailing));
      pos = end;
    }
    if (parameters) parameters->emplace_back(std::string(name), value);
    // Must come before the loop test: npos + 1 wraps to 0, and the scan would start over from the
    // beginning of the text.
    if (pos == std::string_view::npos) return;
  }
}

// Names are lower case because the lookup lowercases its input first.
constexpr std::array<std::string_view, 10> kTopLevelTypes = {
    "application", "audio", "example", "font",  "image",
    "message",     "model", "multipart", "text", "video",
};

}  // namespace

bool ParseContentTypeText(std::string_view text, std::string* mime_type,
                          MimeTypeParameters* parameters) {
  const size_t type_start = SkipBlanks(text, 0);
  size_t type_end = text.find_first_of(" \t(;", type_start);
  if (type_end == std::string_view::npos) type_end = text.size();

  const size_t slash = text.find('/');
  // The slash must lie inside the type: in "text; a=b/c" it is at 9, past the type's end at 4, so
  // the text is refused before any output is touched.
  if (slash == std::string_view::npos || slash >= type_end) return false;

  if (mime_type) {
    *mime_type = std::string(text.substr(type_start, type_end - type_start));
  }
  if (parameters) parameters->clear();

  const size_t first_semicolon = text.find(';', type_end);
  if (first_semicolon != std::string_view::npos) {
    ParseParameters(text, first_semicolon, parameters);
  }
  return true;
}

bool SplitMimeType(std::string_view text, std::string* top_level_type,
                   std::string* subtype) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos ||
      text.find('/', slash + 1) != std::string_view::npos) {
    return false;
  }
  // Only the outer ends are trimmed, so "text /html" fails the token check on its inner blank.
  std::string_view top =
      base::TrimAsciiWhitespace(text.substr(0, slash), base::kTrimLeading);
  std::string_view sub =
      base::TrimAsciiWhitespace(text.substr(slash + 1), base::kTrimTrailing);
  if (!IsTokenText(top) || !IsTokenText(sub)) return false;
  if (top_level_type) *top_level_type = std::string(top);
  if (subtype) *subtype = std::string(sub);
  return true;
}

bool IsValidTopLevelType(std::string_view name) {
  const std::string lower = base::LowercaseAscii(name);
  if (std::find(kTopLevelTypes.begin(), kTopLevelTypes.end(), lower) !=
      kTopLevelTypes.end()) {
    return true;
  }
  // The length test refuses a bare "x-".
  return name.size() > 2 &&
         base::HasPrefix(name, "x-", base::CaseSensitivity::kInsensitiveAscii);
}

std::optional<std::string> MediaTypeEssence(std::string_view text,
                                            bool accept_comma_separated) {
  size_t end = text.find(';');
  // npos is the largest size_t, so min picks whichever cut exists. For "text/html, image/png" the
  // comma leaves "text/html"; without the flag the second slash makes SplitMimeType refuse the
  // text.
  if (accept_comma_separated) end = std::min(end, text.find(','));
  std::string top;
  std::string sub;
  if (!SplitMimeType(text.substr(0, end), &top, &sub)) return std::nullopt;
  return top + "/" + sub;
}

}  // namespace net
