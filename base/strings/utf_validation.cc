/*
 * Checks text for ASCII and for well-formed UTF-8, and cuts UTF-8 at a character boundary. One
 * template does the ASCII test for three unit widths by ORing units together and testing the high
 * bits of the result. The UTF-8 validator tries that test first, then decodes one code point at a
 * time and stops at the first bad one. Truncation uses the same decoder, but tries starting points
 * from the end backwards.
 */
#include "base/strings/utf_validation.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/strings/utf_string_conversion_utils.h"

namespace base {

namespace {

// A word mask with the non-ASCII bits of every `Unit` set.
template <typename Unit>
constexpr uint64_t NonAsciiWordMask() {
  if constexpr (sizeof(Unit) == 1) return 0x8080808080808080ULL;
  if constexpr (sizeof(Unit) == 2) return 0xFF80FF80FF80FF80ULL;
  return 0xFFFFFF80FFFFFF80ULL;
}

template <typename Unit>
uint64_t UnitBits(Unit unit) {
  using Unsigned = std::make_unsigned_t<Unit>;
  // Without the unsigned step, a signed char holding 0x80 would widen to 0xFFFFFFFFFFFFFF80.
  return static_cast<Unsigned>(unit);
}

uint64_t LoadWord(const void* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

// ORs units until aligned, then aligned 8-byte words, testing the high bits
// once per 128 bytes, then the remaining units.
template <typename Unit>
bool IsAllAsciiT(std::basic_string_view<Unit> text) {
  constexpr uint64_t kUnitMask = ~uint64_t{0x7F};
  constexpr uint64_t kWordMask = NonAsciiWordMask<Unit>();
  constexpr size_t kUnitsPerWord = sizeof(uint64_t) / sizeof(Unit);
  constexpr size_t kWordsPerBlock = 16;

  const Unit* p = text.data();
  const Unit* const end = p + text.size();
  uint64_t units = 0;
  // A char view that starts five bytes past an 8-byte boundary takes three single steps here.
  while (p < end && reinterpret_cast<uintptr_t>(p) % sizeof(uint64_t) != 0) {
    units |= UnitBits(*p++);
  }
  if (units & kUnitMask) return false;

  uint64_t words = 0;
  size_t word_count = static_cast<size_t>(end - p) / kUnitsPerWord;
  while (word_count >= kWordsPerBlock) {
    for (size_t i = 0; i < kWordsPerBlock; ++i, p += kUnitsPerWord) {
      // A bit set by one word stays set in the OR, so a single test covers the whole block of
      // sixteen words.
      words |= LoadWord(p);
    }
    if (words & kWordMask) return false;
    word_count -= kWordsPerBlock;
  }
  for (; word_count > 0; --word_count, p += kUnitsPerWord) {
    words |= LoadWord(p);
  }
  if (words & kWordMask) return false;

  while (p < end) units |= UnitBits(*p++);
  return (units & kUnitMask) == 0;
}

template <bool kAllowNoncharacters>
bool ValidateUtf8T(std::string_view text) {
  if (IsAllAscii(text)) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    int32_t code_point;
    if (!DecodeUtf8CodePoint(text, &i, &code_point)) return false;
    if (!kAllowNoncharacters && !IsValidCharacter(code_point)) return false;
  }
  return true;
}

}  // namespace

bool IsAllAscii(std::string_view text) { return IsAllAsciiT(text); }
bool IsAllAscii16(std::u16string_view text) { return IsAllAsciiT(text); }
bool IsAllAscii32(std::wstring_view text) { return IsAllAsciiT(text); }

bool ValidateUtf8(std::string_view text) { return ValidateUtf8T<false>(text); }

bool ValidateUtf8AllowingNoncharacters(std::string_view text) {
  return ValidateUtf8T<true>(text);
}

void TruncateUtf8AtCharBoundary(std::string_view text, size_t max_bytes,
                                std::string* output) {
  if (text.size() < max_bytes) {
    output->assign(text);
    return;
  }
  // Only code points that end within the limit are candidates.
  const std::string_view limited = text.substr(0, max_bytes);
  // Tries to start a character at the last byte, then at earlier ones; a continuation byte fails
  // as a start. For 61 C3 A9 with a limit of 2, the cut-off C3 fails and 61 succeeds, leaving one
  // byte. Bytes before the accepted character are not checked.
  for (size_t start = max_bytes; start > 0; --start) {
    size_t index = start - 1;
    int32_t code_point;
    if (DecodeUtf8CodePoint(limited, &index, &code_point) &&
        IsValidCharacter(code_point)) {
      output->assign(text.substr(0, index + 1));
      return;
    }
  }
  // Reached for a limit of 0, or when no valid character lies within the limit.
  output->clear();
}

}  // namespace base
