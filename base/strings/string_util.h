// General helpers for byte strings (UTF-8 text) and 16-bit strings (UTF-16
// text): whitespace sets, ASCII case handling, trimming, prefix and suffix
// tests, in-place replacement, joining, concatenation and bounded copies.
//
// All functions are pure and thread-safe.

#ifndef BASE_STRINGS_STRING_UTIL_H_
#define BASE_STRINGS_STRING_UTIL_H_

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// TAB, VT, FF, SPACE, LF, CR. NUL is never whitespace.
inline constexpr char AsciiWhitespaceSet[] = "\t\v\f \n\r";

// The Unicode whitespace units that 16-bit trimming removes (NUL-terminated).
inline constexpr char16_t UnicodeWhitespaceSet[] = {
    0x0009, 0x000B, 0x000C, 0x0020, 0x000A, 0x000D, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0x0000};

// Which ends of a text to trim; a bit set.
enum TrimPositions : int {
  kTrimNone = 0,
  kTrimLeading = 1 << 0,
  kTrimTrailing = 1 << 1,
  kTrimAll = kTrimLeading | kTrimTrailing,
};

enum class CaseSensitivity {
  kSensitive = 0,         // Units are compared exactly.
  kInsensitiveAscii = 1,  // 'A'-'Z' compare equal to 'a'-'z'.
};

// Copies of `text` with only the 26 ASCII letters changed.
std::string LowercaseAscii(std::string_view text);
std::string UppercaseAscii(std::string_view text);

// The part of `text` left after removing units of `set` at the requested
// ends. Empty when every unit is in the set.
std::string_view TrimChars(std::string_view text, std::string_view set,
                           TrimPositions positions);
std::string_view TrimAsciiWhitespace(std::string_view text,
                                     TrimPositions positions);
// Another name for TrimAsciiWhitespace at both ends.
inline std::string_view TrimWhitespaceAscii(std::string_view text) {
  return TrimAsciiWhitespace(text, kTrimAll);
}

// Copy forms: replace `*output` with the trimmed text and return the ends that
// were actually trimmed. An input made only of set units clears the output and
// returns `positions`; an empty input clears the output and returns kTrimNone.
TrimPositions TrimCharsCopy(std::string_view text, std::string_view set,
                            TrimPositions positions, std::string* output);
TrimPositions TrimAsciiWhitespaceCopy(std::string_view text,
                                      TrimPositions positions,
                                      std::string* output);
TrimPositions TrimCharsCopy16(std::u16string_view text,
                              std::u16string_view set, TrimPositions positions,
                              std::u16string* output);
TrimPositions TrimUnicodeWhitespace16(std::u16string_view text,
                                      TrimPositions positions,
                                      std::u16string* output);

// Whether `text` starts (ends) with `affix`. An empty affix always matches.
bool HasPrefix(std::string_view text, std::string_view prefix,
               CaseSensitivity sensitivity = CaseSensitivity::kSensitive);
bool HasSuffix(std::string_view text, std::string_view suffix,
               CaseSensitivity sensitivity = CaseSensitivity::kSensitive);
bool HasPrefix16(std::u16string_view text, std::u16string_view prefix,
                 CaseSensitivity sensitivity = CaseSensitivity::kSensitive);
bool HasSuffix16(std::u16string_view text, std::u16string_view suffix,
                 CaseSensitivity sensitivity = CaseSensitivity::kSensitive);

// The rest of `text` after `prefix`, or nullopt when it does not start with it.
std::optional<std::string_view> StripPrefix(
    std::string_view text, std::string_view prefix,
    CaseSensitivity sensitivity = CaseSensitivity::kSensitive);

// Writes `text` to `*output` with every unit of `set` replaced by
// `replacement` (removed, for RemoveCharsInSet). Returns whether anything
// changed. `text` may view `*output` itself.
bool ReplaceCharsInSet(std::string_view text, std::string_view set,
                       std::string_view replacement, std::string* output);
bool RemoveCharsInSet(std::string_view text, std::string_view set,
                      std::string* output);

// Replaces the first occurrence of `find` at or after `start` in `*str`.
void ReplaceFirstSubstringFrom(std::string* str, size_t start,
                               std::string_view find,
                               std::string_view replacement);

// Replaces every non-overlapping occurrence of `find` at or after `start`,
// left to right, in linear time. Returns whether anything was replaced; an
// empty `find` replaces nothing.
bool ReplaceAllSubstringsFrom(std::string* str, size_t start,
                              std::string_view find,
                              std::string_view replacement);
// Another name for ReplaceAllSubstringsFrom.
inline bool ReplaceAllAfter(std::string* str, size_t start,
                            std::string_view find,
                            std::string_view replacement) {
  return ReplaceAllSubstringsFrom(str, start, find, replacement);
}

// The pieces with `separator` between each two of them.
std::string JoinWithSeparator(std::span<const std::string> pieces,
                              std::string_view separator);
std::string JoinWithSeparator(std::span<const std::string_view> pieces,
                              std::string_view separator);
std::string JoinWithSeparator(std::initializer_list<std::string_view> pieces,
                              std::string_view separator);

// The pieces one after the other, built in a single allocation.
std::string ConcatStrings(std::span<const std::string_view> pieces);
std::string ConcatStrings(std::span<const std::string> pieces);
std::string ConcatStrings(std::initializer_list<std::string_view> pieces);

// Appends the pieces to `*str`, growing it once.
void AppendStrings(std::string* str, std::span<const std::string_view> pieces);
void AppendStrings(std::string* str,
                   std::initializer_list<std::string_view> pieces);

// Copies at most `dest_size - 1` units of `src` to `dest` and NUL-terminates
// it (nothing is written when `dest_size` is 0). Returns `src.size()`, so a
// result of `dest_size` or more means the text was cut.
size_t StringViewCopyTruncate(char* dest, size_t dest_size,
                              std::string_view src);
// The same for a NUL-terminated, non-null `src`.
void StringCopyTruncate(char* dest, const char* src, size_t dest_size);

// One process-wide empty string, for functions that return a reference and
// have nothing to return. Never destroyed.
const std::string& SharedEmptyString();

}  // namespace base

#endif  // BASE_STRINGS_STRING_UTIL_H_
