/*
 * Classifies bytes through one 256-entry bit table and uses it to copy or percent-escape text for
 * the canonicalisers. Non-ASCII input goes through ReadUTFCharLossy, which yields one code point
 * per call and leaves the index on the last unit read, so the calling loops advance with their own
 * ++i. Decoding runs the other way: escapes are first turned into raw bytes, and those bytes are
 * then read as UTF-8 into a UTF-16 buffer.
 */
#include "url/canon_escape.h"

#include <array>

#include "base/strings/utf_string_conversion_utils.h"
#include "base/strings/utf_string_conversions.h"

namespace url {

namespace {

constexpr std::array<uint8_t, 256> BuildCharClassTable() {
  std::array<uint8_t, 256> table{};
  // Bits are OR-ed in, so one byte can belong to several classes: "7" is in all seven and ends up
  // as 127, while "g" holds 1 + 2 + 64 = 67.
  auto add = [&table](std::string_view chars, uint8_t bit) {
    for (char c : chars)
      table[static_cast<unsigned char>(c)] |= bit;
  };
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr std::string_view kDigits = "0123456789";

  // "%" gets QUERY_SAFE here, so escapes already in a query are kept as they are.
  for (int c = 0x21; c <= 0x7E; ++c) {
    if (c != '"' && c != '#' && c != '\'' && c != '<' && c != '>')
      table[c] |= QUERY_SAFE;
  }
  add(kLetters, USERINFO_SAFE);
  add(kDigits, USERINFO_SAFE);
  add("!$%&()*+,-._~", USERINFO_SAFE);
  add(kDigits, IPV4_CHAR);
  add("ABCDEFabcdef.Xx", IPV4_CHAR);
  add(kDigits, HEX_DIGIT);
  add("ABCDEFabcdef", HEX_DIGIT);
  add(kDigits, DEC_DIGIT);
  add("01234567", OCT_DIGIT);
  add(kLetters, COMPONENT_SAFE);
  add(kDigits, COMPONENT_SAFE);
  // "%" is left out of this class, so COMPONENT_SAFE text has it escaped to "%25", unlike queries
  // and user information.
  add("!()*-._~", COMPONENT_SAFE);
  return table;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

template <typename OUT>
void AppendEscapedCharT(unsigned char byte, OUT* out) {
  // For 0xE9 the high half is 14 and the low half 9, giving "%E9".
  out->push_back('%');
  out->push_back(kHexUpper[byte >> 4]);
  out->push_back(kHexUpper[byte & 0xF]);
}

// The bytes a block of the query fast path may hold.
bool IsFastQueryByte(unsigned char c) {
  // Must accept no byte that lacks QUERY_SAFE, or the block copy would let it through unescaped.
  // It may be stricter: "!" is refused here though it is safe, which only sends its block to the
  // per-byte loop.
  return c > 0x23 && c < 0x7F && c != '<' && c != '>' && c != '\'';
}

template <typename CHAR>
void AppendInvalidNarrowStringT(std::basic_string_view<CHAR> text,
                                CanonOutputBuffer* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the test below without
    // this cast.
    auto unit = static_cast<std::make_unsigned_t<CHAR>>(text[i]);
    if (unit >= 0x80) {
      char32_t code_point;
      // An invalid sequence reads as U+FFFD, escaped like any other.
      (void)ReadUTFCharLossy(text.data(), text.size(), &i, &code_point);
      AppendUTF8EscapedChar(code_point, out);
    } else if (unit <= 0x20 || unit == 0x7F) {
      AppendEscapedChar(static_cast<unsigned char>(unit), out);
    } else {
      out->push_back(static_cast<char>(unit));
    }
  }
}

void AppendCodePoint16(char32_t code_point, CanonOutputBuffer16* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<char16_t>(code_point));
  } else {
    // 0xD7C0 is 0xD800 minus 0x40, which takes off the 0x10000 offset in the same addition.
    // U+1F600 gives 0x7D + 0xD7C0 = 0xD83D, then 0x200 | 0xDC00 = 0xDE00.
    out->push_back(static_cast<char16_t>((code_point >> 10) + 0xD7C0));
    out->push_back(static_cast<char16_t>((code_point & 0x3FF) | 0xDC00));
  }
}

}  // namespace

const std::array<uint8_t, 256> UrlCharClassTable = BuildCharClassTable();

void AppendEscapedChar(unsigned char byte, CanonOutputBuffer* out) {
  AppendEscapedCharT(byte, out);
}

void AppendEscapedChar(unsigned char byte, CanonOutputBuffer16* out) {
  AppendEscapedCharT(byte, out);
}

void AppendUTF8EscapedChar(char32_t code_point, CanonOutputBuffer* out) {
  // ASCII is escaped as well, even a letter: "A" becomes "%41". Callers that want it copied must
  // test for it first.
  if (code_point < 0x80) {
    AppendEscapedChar(static_cast<unsigned char>(code_point), out);
    return;
  }
  // Four bytes is the longest UTF-8 form of a code point.
  char utf8[4];
  size_t count =
      base::WriteUtf8CodePoint(static_cast<int32_t>(code_point), utf8);
  for (size_t i = 0; i < count; ++i)
    AppendEscapedChar(static_cast<unsigned char>(utf8[i]), out);
}

bool ReadUTFCharLossy(const char* text, size_t length, size_t* index,
                      char32_t* code_point) {
  int32_t decoded;
  if (!base::DecodeUtf8CodePoint(std::string_view(text, length), index,
                                 &decoded)) {
    *code_point = kUnicodeReplacementCharacter;
    return false;
  }
  *code_point = static_cast<char32_t>(decoded);
  return true;
}

// An unpaired surrogate is the invalid case here. For a valid pair `*index` ends on the second
// unit.
bool ReadUTFCharLossy(const char16_t* text, size_t length, size_t* index,
                      char32_t* code_point) {
  int32_t decoded;
  if (!base::DecodeUtf16CodePoint(std::u16string_view(text, length), index,
                                  &decoded)) {
    *code_point = kUnicodeReplacementCharacter;
    return false;
  }
  *code_point = static_cast<char32_t>(decoded);
  return true;
}

void AppendStringOfType(std::string_view text, uint8_t class_mask,
                        CanonOutputBuffer* out) {
  size_t i = 0;
  // The shortcut applies to the exact mask QUERY_SAFE, since IsFastQueryByte knows that class
  // alone.
  if (class_mask == QUERY_SAFE && text.size() >= 50) {
    // Copy whole blocks of plain query text at once.
    while (text.size() - i >= 16) {
      bool plain = true;
      for (size_t j = i; j < i + 16 && plain; ++j)
        plain = IsFastQueryByte(static_cast<unsigned char>(text[j]));
      // The first block with a special byte ends the shortcut for good, and the rest of the text
      // is handled byte by byte.
      if (!plain)
        break;
      out->Append(text.data() + i, 16);
      i += 16;
    }
  }
  // Continues at `i`, after the copied blocks. Those are pure ASCII, so this never starts inside a
  // UTF-8 sequence.
  for (; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Decoding whole sequences, not single bytes, is what turns a broken one into U+FFFD: 0xC3
    // followed by "(" gives "%EF%BF%BD(".
    if (byte >= 0x80) {
      char32_t code_point;
      // An invalid sequence reads as U+FFFD, escaped like any other.
      (void)ReadUTFCharLossy(text.data(), text.size(), &i, &code_point);
      AppendUTF8EscapedChar(code_point, out);
    } else if (UrlCharClassTable[byte] & class_mask) {
      // With several bits in the mask, one match is enough to copy the byte.
      out->push_back(static_cast<char>(byte));
    } else {
      AppendEscapedChar(byte, out);
    }
  }
}

void AppendInvalidNarrowString(std::string_view text, CanonOutputBuffer* out) {
  AppendInvalidNarrowStringT(text, out);
}

void AppendInvalidNarrowString(std::u16string_view text,
                               CanonOutputBuffer* out) {
  AppendInvalidNarrowStringT(text, out);
}

bool ConvertUTF8ToUTF16(std::string_view text, CanonOutputBuffer16* out) {
  bool success = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code_point;
    // A bad sequence does not stop the loop, so the output is complete even when the result is
    // false.
    if (!ReadUTFCharLossy(text.data(), text.size(), &i, &code_point))
      success = false;
    AppendCodePoint16(code_point, out);
  }
  return success;
}

void DecodeURLEscapeSequences(std::string_view text, DecodeURLMode mode,
                              CanonOutputBuffer16* out) {
  // Unescaping needs its own pass because the bytes of one character may come from separate
  // escapes, as in "%C3%A9".
  InlineCanonOutput<1024> unescaped;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char value;
    // On success `i` moves onto the second digit. Decoded bytes are not scanned again, so "%2541"
    // gives "%41" and not "A".
    if (DecodeEscaped(text.data(), text.size(), &i, &value))
      unescaped.push_back(static_cast<char>(value));
    else
      unescaped.push_back(text[i]);
  }

  // Marks where this call's output begins, so that the fallback below can discard it without
  // touching earlier content.
  const size_t start = out->length();
  // This pointer stays good because `unescaped` is not appended to from here on.
  const char* bytes = unescaped.data();
  const size_t count = unescaped.length();
  for (size_t i = 0; i < count; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out->push_back(byte);
      continue;
    }
    char32_t code_point;
    if (ReadUTFCharLossy(bytes, count, &i, &code_point)) {
      AppendCodePoint16(code_point, out);
    } else if (mode == DecodeURLMode::UTF8_ONLY) {
      out->push_back(static_cast<char16_t>(kUnicodeReplacementCharacter));
    } else {
      // Not UTF-8: take every byte as one code point instead.
      out->set_length(start);
      // Restarts from the first byte, so characters already decoded properly are also split:
      // "%C3%A9%E9" gives U+00C3, U+00A9, U+00E9.
      for (size_t j = 0; j < count; ++j)
        out->push_back(static_cast<unsigned char>(bytes[j]));
      return;
    }
  }
}

std::string DecodeURLEscapeSequences(std::string_view text,
                                     DecodeURLMode mode) {
  InlineCanonOutput16 decoded;
  DecodeURLEscapeSequences(text, mode, &decoded);
  // In the isomorphic mode the bytes are thus re-encoded: "%E9" returns the two bytes 0xC3 0xA9.
  return base::ConvertUtf16ToUtf8(decoded.view());
}

}  // namespace url
