/*
 * Implements the string helpers as thin public functions over templates, so that byte and 16-bit
 * strings, or owned and viewed pieces, share one body. Trimming computes a kept range first and
 * then either returns a view of it or copies it out. The replace-all functions meet in
 * ReplaceMatchesFrom, which takes a matcher for a substring or a character set and picks a
 * strategy from the sizes of match and replacement. Joining and appending add up the final size
 * before they copy, so the target grows at most once.
 */
#include "base/strings/string_util.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace base {

namespace {

constexpr std::array<char, 256> MakeAsciiFoldTable() {
  std::array<char, 256> table{};
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) {
    const bool upper = i >= 'A' && i <= 'Z';
    table[i] = static_cast<char>(upper ? i + ('a' - 'A') : i);
  }
  return table;
}

// Maps exactly 'A'-'Z' to 'a'-'z'; every other byte to itself.
constexpr std::array<char, 256> kAsciiFold = MakeAsciiFoldTable();

// The cast keeps the index in 0 to 255 where char is signed; a byte such as 0xe9 would otherwise
// index before the table.
char FoldAscii(char c) { return kAsciiFold[static_cast<unsigned char>(c)]; }

// A range test instead of a table, which would need 65536 entries. Letters outside ASCII come back
// unchanged.
char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A'))
                                  : c;
}

// Passing both end iterators makes std::equal return false for unequal lengths instead of reading
// past the shorter one.
template <typename Char>
bool EqualsFolded(std::basic_string_view<Char> a,
                  std::basic_string_view<Char> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](Char x, Char y) { return FoldAscii(x) == FoldAscii(y); });
}

template <typename Char>
bool AffixMatches(std::basic_string_view<Char> piece,
                  std::basic_string_view<Char> affix,
                  CaseSensitivity sensitivity) {
  return sensitivity == CaseSensitivity::kSensitive
             ? piece == affix
             : EqualsFolded(piece, affix);
}

template <typename Char>
bool HasPrefixT(std::basic_string_view<Char> text,
                std::basic_string_view<Char> prefix,
                CaseSensitivity sensitivity) {
  // The size test comes first, so a text shorter than the prefix fails instead of being compared
  // with a shortened piece.
  return text.size() >= prefix.size() &&
         AffixMatches(text.substr(0, prefix.size()), prefix, sensitivity);
}

template <typename Char>
bool HasSuffixT(std::basic_string_view<Char> text,
                std::basic_string_view<Char> suffix,
                CaseSensitivity sensitivity) {
  // Without this test the subtraction below would wrap for a suffix longer than the text, and
  // substr would throw.
  return text.size() >= suffix.size() &&
         AffixMatches(text.substr(text.size() - suffix.size()), suffix,
                      sensitivity);
}

// The kept range [begin, end) of `text` after trimming `set` at the requested
// ends; nullopt when a requested end runs through the whole text.
struct KeptRange {
  // Offsets into the text, with `end` one past the last kept unit: trimming spaces at both ends of
  // " ab " gives 1 and 3.
  size_t begin;
  size_t end;
};

// An end that is not requested keeps its starting value, so kTrimNone gives the whole text. Empty
// text gives nullopt as soon as an end is requested, because the search finds nothing to keep.
template <typename Char>
std::optional<KeptRange> FindKeptRange(std::basic_string_view<Char> text,
                                       std::basic_string_view<Char> set,
                                       TrimPositions positions) {
  constexpr size_t npos = std::basic_string_view<Char>::npos;
  size_t begin = 0;
  size_t end = text.size();
  if (positions & kTrimLeading) {
    begin = text.find_first_not_of(set);
    if (begin == npos) return std::nullopt;
  }
  if (positions & kTrimTrailing) {
    const size_t last = text.find_last_not_of(set);
    if (last == npos) return std::nullopt;
    end = last + 1;
  }
  return KeptRange{begin, end};
}

template <typename Char>
std::basic_string_view<Char> TrimCharsT(std::basic_string_view<Char> text,
                                        std::basic_string_view<Char> set,
                                        TrimPositions positions) {
  const std::optional<KeptRange> kept = FindKeptRange(text, set, positions);
  // This view has a null data pointer and does not point into `text`, so callers must not compute
  // offsets from it.
  if (!kept) return {};
  return text.substr(kept->begin, kept->end - kept->begin);
}

template <typename Char>
TrimPositions TrimCharsCopyT(std::basic_string_view<Char> text,
                             std::basic_string_view<Char> set,
                             TrimPositions positions,
                             std::basic_string<Char>* output) {
  // Handled before the range search, which would give nullopt for empty text and so report the
  // requested ends as trimmed.
  if (text.empty()) {
    output->clear();
    return kTrimNone;
  }
  const std::optional<KeptRange> kept = FindKeptRange(text, set, positions);
  if (!kept) {
    output->clear();
    return positions;
  }
  output->assign(text.substr(kept->begin, kept->end - kept->begin));
  // Collected as an int, because combining two enum values with | yields one. For " ab" with
  // kTrimAll the result is kTrimLeading.
  int trimmed = kTrimNone;
  if (kept->begin != 0) trimmed |= kTrimLeading;
  if (kept->end != text.size()) trimmed |= kTrimTrailing;
  return static_cast<TrimPositions>(trimmed);
}

// Finds occurrences of one substring.
class SubstringMatcher {
 public:
  // Holds a view, so the searched-for text must outlive the matcher.
  explicit SubstringMatcher(std::string_view find) : find_(find) {}
  size_t Find(const std::string& str, size_t pos) const {
    return str.find(find_, pos);
  }
  size_t MatchSize() const { return find_.size(); }

 private:
  std::string_view find_;
};

// Finds any one character of a set.
class CharSetMatcher {
 public:
  explicit CharSetMatcher(std::string_view set) : set_(set) {}
  size_t Find(const std::string& str, size_t pos) const {
    return str.find_first_of(set_, pos);
  }
  // One even for an empty set. Find then returns npos, so the replacement code stops before it
  // uses this size.
  size_t MatchSize() const { return 1; }

 private:
  std::string_view set_;
};

// Replacement longer than the match, when `str` lacks the capacity: build the
// result in a fresh buffer reserved at `final_size`.
template <typename Matcher>
void ReplaceIntoNewBuffer(std::string* str, size_t first, size_t count,
                          size_t final_size, const Matcher& matcher,
                          std::string_view replacement) {
  // The swap hands the old text to `source` and leaves `*str` empty, so the reserve below has no
  // old text to carry over and the appends stay within it.
  std::string source;
  source.swap(*str);
  str->reserve(final_size);
  size_t read = 0;
  size_t match = first;
  for (size_t i = 0; i < count; ++i) {
    // The number of matches is known, so no search follows the last one.
    if (i > 0) match = matcher.Find(source, read);
    // Copies the text between two matches. Replacing "." by "--" in "a.b." appends "a", "--", "b",
    // "--".
    str->append(source, read, match - read);
    str->append(replacement);
    read = match + matcher.MatchSize();
  }
  // When the text ends with a match, `read` equals the source size and this appends nothing.
  str->append(source, read);
}

// Forward pass shared by the shrinking and the in-place growing cases. The
// unread text starts at `read`, where the first match lies; replacements are
// written from `write` on, which never overtakes `read`.
template <typename Matcher>
size_t CompactForward(std::string* str, size_t write, size_t read,
                      const Matcher& matcher, std::string_view replacement) {
  char* buffer = str->data();
  size_t match = read;
  while (match != std::string::npos) {
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!replacement.empty()) {
      std::memcpy(buffer + write, replacement.data(), replacement.size());
      write += replacement.size();
    }
    read = match + matcher.MatchSize();
    // The search runs before the move because the next match decides how much text to move. It
    // reads from `read` on, which the writes so far have not reached.
    match = matcher.Find(*str, read);
    const size_t chunk_end = match == std::string::npos ? str->size() : match;
    // Source and target can overlap, hence memmove.
    std::memmove(buffer + write, buffer + read, chunk_end - read);
    write += chunk_end - read;
  }
  // The end of the written text. The shrinking caller cuts the string there; in the growing case
  // it equals the string's size.
  return write;
}

// Replaces every non-overlapping match at or after `start`, left to right, in
// linear time and with at most one allocation. `replacement` must not view
// `*str`.
template <typename Matcher>
bool ReplaceMatchesFrom(std::string* str, size_t start, const Matcher& matcher,
                        std::string_view replacement) {
  const size_t match_size = matcher.MatchSize();
  // An empty match would be found again at the same position without end. A start equal to the
  // size is allowed and finds nothing.
  if (match_size == 0 || start > str->size()) return false;
  const size_t first = matcher.Find(*str, start);
  if (first == std::string::npos) return false;

  // Equal sizes: overwrite in place. The search goes on behind the written bytes, so replacement
  // text is not matched again.
  if (replacement.size() == match_size) {
    for (size_t pos = first; pos != std::string::npos;
         pos = matcher.Find(*str, pos + match_size)) {
      std::memcpy(str->data() + pos, replacement.data(), match_size);
    }
    return true;
  }

  // Shrinking: the pass starts with both positions at the first match. Turning "--" into "-" in
  // "a--b--c" writes five bytes, and the resize drops the other two.
  if (replacement.size() < match_size) {
    str->resize(CompactForward(str, first, first, matcher, replacement));
    return true;
  }

  // Growing needs the number of matches first, since it fixes the final size and with it the
  // single allocation.
  size_t count = 0;
  for (size_t pos = first; pos != std::string::npos;
       pos = matcher.Find(*str, pos + match_size)) {
    ++count;
  }
  const size_t old_size = str->size();
  // Replacing "." by "--" in "a.b.c" gives a count of 2, a shift of 2 and a final size of 7.
  const size_t shift = count * (replacement.size() - match_size);
  const size_t final_size = old_size + shift;
  if (str->capacity() < final_size) {
    ReplaceIntoNewBuffer(str, first, count, final_size, matcher, replacement);
    return true;
  }
  // Move everything from the first match to the end, then fill the gap.
  str->resize(final_size);
  std::memmove(str->data() + first + shift, str->data() + first,
               old_size - first);
  // The gap starts at `shift` and shrinks by the size difference with each match, here 2, 1, 0. A
  // replacement therefore ends no later than the match it replaces, and the tail is already in its
  // place when the last one is written.
  CompactForward(str, first, first + shift, matcher, replacement);
  return true;
}

template <typename Piece>
std::string JoinT(std::span<const Piece> pieces, std::string_view separator) {
  // Also keeps the size minus one below from wrapping when there are no pieces.
  if (pieces.empty()) return {};
  size_t total = separator.size() * (pieces.size() - 1);
  for (const Piece& piece : pieces) total += piece.size();
  std::string result;
  result.reserve(total);
  // The first piece goes in outside the loop, so a separator precedes just the later ones. "a" and
  // "b" with ", " reserve 4 bytes.
  result.append(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i) {
    result.append(separator);
    result.append(pieces[i]);
  }
  return result;
}

// No piece may view `*str`, because the reserve can move its buffer before the pieces are read.
template <typename Piece>
void AppendPieces(std::string* str, std::span<const Piece> pieces) {
  size_t total = str->size();
  for (const Piece& piece : pieces) total += piece.size();
  str->reserve(total);
  for (const Piece& piece : pieces) str->append(piece);
}

}  // namespace

std::string LowercaseAscii(std::string_view text) {
  std::string result(text.size(), '\0');
  // The result already has its full size, so transform writes into existing characters. The lambda
  // is needed because FoldAscii is overloaded and its bare name would be ambiguous.
  std::transform(text.begin(), text.end(), result.begin(),
                 [](char c) { return FoldAscii(c); });
  return result;
}

std::string UppercaseAscii(std::string_view text) {
  std::string result(text.size(), '\0');
  // Bytes above 0x7f fall outside the range, so multi-byte UTF-8 sequences pass through unchanged.
  std::transform(text.begin(), text.end(), result.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
  });
  return result;
}

// The result views `text` and is valid as long as its storage.
std::string_view TrimChars(std::string_view text, std::string_view set,
                           TrimPositions positions) {
  return TrimCharsT(text, set, positions);
}

std::string_view TrimAsciiWhitespace(std::string_view text,
                                     TrimPositions positions) {
  // The conversion to a view stops at the array's terminator, so NUL does not enter the set.
  return TrimCharsT(text, std::string_view(AsciiWhitespaceSet), positions);
}

TrimPositions TrimCharsCopy(std::string_view text, std::string_view set,
                            TrimPositions positions, std::string* output) {
  return TrimCharsCopyT(text, set, positions, output);
}

TrimPositions TrimAsciiWhitespaceCopy(std::string_view text,
                                      TrimPositions positions,
                                      std::string* output) {
  return TrimCharsCopyT(text, std::string_view(AsciiWhitespaceSet), positions,
                        output);
}

// Matches 16-bit units one by one, so a surrogate pair in `set` acts as two separate members.
TrimPositions TrimCharsCopy16(std::u16string_view text,
                              std::u16string_view set, TrimPositions positions,
                              std::u16string* output) {
  return TrimCharsCopyT(text, set, positions, output);
}

TrimPositions TrimUnicodeWhitespace16(std::u16string_view text,
                                      TrimPositions positions,
                                      std::u16string* output) {
  // The closing 0x0000 ends the view and is not trimmed itself.
  return TrimCharsCopyT(text, std::u16string_view(UnicodeWhitespaceSet),
                        positions, output);
}

bool HasPrefix(std::string_view text, std::string_view prefix,
               CaseSensitivity sensitivity) {
  return HasPrefixT(text, prefix, sensitivity);
}

bool HasSuffix(std::string_view text, std::string_view suffix,
               CaseSensitivity sensitivity) {
  return HasSuffixT(text, suffix, sensitivity);
}

// Case-insensitive comparison folds just A to Z here too, so other letters must match exactly.
bool HasPrefix16(std::u16string_view text, std::u16string_view prefix,
                 CaseSensitivity sensitivity) {
  return HasPrefixT(text, prefix, sensitivity);
}

bool HasSuffix16(std::u16string_view text, std::u16string_view suffix,
                 CaseSensitivity sensitivity) {
  return HasSuffixT(text, suffix, sensitivity);
}

std::optional<std::string_view> StripPrefix(std::string_view text,
                                            std::string_view prefix,
                                            CaseSensitivity sensitivity) {
  if (!HasPrefix(text, prefix, sensitivity)) return std::nullopt;
  // Folding keeps lengths, so the prefix's size is right for a case-insensitive match too. A text
  // equal to the prefix gives an empty view, not nullopt.
  return text.substr(prefix.size());
}

bool ReplaceCharsInSet(std::string_view text, std::string_view set,
                       std::string_view replacement, std::string* output) {
  // When `text` is the whole output, the copy is skipped and the replacement works in place. `set`
  // and `replacement` are read after the assignment, so they must not view `*output`.
  const bool same = text.data() == output->data() &&
                    text.size() == output->size();
  if (!same) output->assign(text);
  // On false, `*output` still holds the full text.
  return ReplaceMatchesFrom(output, 0, CharSetMatcher(set), replacement);
}

bool RemoveCharsInSet(std::string_view text, std::string_view set,
                      std::string* output) {
  // An empty replacement is shorter than the one-byte match, so removal takes the shrinking pass
  // and does not allocate there.
  return ReplaceCharsInSet(text, set, std::string_view(), output);
}

void ReplaceFirstSubstringFrom(std::string* str, size_t start,
                               std::string_view find,
                               std::string_view replacement) {
  // An empty `find` would match at `start` and insert the replacement.
  if (find.empty() || start > str->size()) return;
  const size_t pos = str->find(find, start);
  if (pos == std::string::npos) return;
  str->replace(pos, find.size(), replacement);
}

bool ReplaceAllSubstringsFrom(std::string* str, size_t start,
                              std::string_view find,
                              std::string_view replacement) {
  // Replacement text is not searched again: "a" replaced by "aa" turns "aa" into "aaaa" and stops.
  return ReplaceMatchesFrom(str, start, SubstringMatcher(find), replacement);
}

std::string JoinWithSeparator(std::span<const std::string> pieces,
                              std::string_view separator) {
  return JoinT(pieces, separator);
}

std::string JoinWithSeparator(std::span<const std::string_view> pieces,
                              std::string_view separator) {
  return JoinT(pieces, separator);
}

std::string JoinWithSeparator(std::initializer_list<std::string_view> pieces,
                              std::string_view separator) {
  // The list's array lives until the call is over, so the span over it stays valid while the
  // pieces are joined.
  return JoinT(std::span<const std::string_view>(pieces.begin(), pieces.size()),
               separator);
}

std::string ConcatStrings(std::span<const std::string_view> pieces) {
  std::string result;
  // Starting from an empty string, the reserve covers exactly the sum of the pieces.
  AppendPieces(&result, pieces);
  return result;
}

std::string ConcatStrings(std::span<const std::string> pieces) {
  std::string result;
  AppendPieces(&result, pieces);
  return result;
}

std::string ConcatStrings(std::initializer_list<std::string_view> pieces) {
  return ConcatStrings(
      std::span<const std::string_view>(pieces.begin(), pieces.size()));
}

void AppendStrings(std::string* str, std::span<const std::string_view> pieces) {
  AppendPieces(str, pieces);
}

void AppendStrings(std::string* str,
                   std::initializer_list<std::string_view> pieces) {
  // The span is read before this call returns, so it does not outlive the list.
  AppendPieces(str,
               std::span<const std::string_view>(pieces.begin(), pieces.size()));
}

size_t StringViewCopyTruncate(char* dest, size_t dest_size,
                              std::string_view src) {
  // `dest` is not touched here, so it may be null when the size is 0.
  if (dest_size == 0) return src.size();
  // One byte is kept for the terminator, and the size is at least 1 here, so the subtraction
  // cannot wrap. With a size of 4, "hello" becomes "hel" and 5 is returned.
  const size_t count = std::min(src.size(), dest_size - 1);
  if (count > 0) std::memcpy(dest, src.data(), count);
  dest[count] = '\0';
  return src.size();
}

void StringCopyTruncate(char* dest, const char* src, size_t dest_size) {
  // The view measures `src` up to its NUL, so all of it is read even if little fits. The length is
  // dropped, so callers who need to detect a cut use the other function. Note the different
  // argument order.
  StringViewCopyTruncate(dest, dest_size, std::string_view(src));
}

const std::string& SharedEmptyString() {
  // Initialized once, even when threads make the first call together. It is not deleted, so the
  // reference stays valid while static objects are destroyed at exit.
  static const std::string* const empty = new std::string();
  return *empty;
}

}  // namespace base
