/*
 * Converts text among UTF-8, UTF-16 and wide strings through one template, Convert. Pure ASCII is
 * copied unit by unit; other text goes through a loop that decodes one code point and encodes it
 * for the destination. Overloads of IsAscii, DecodeAt and WriteCodePoint pick the encoding from
 * the argument types, so the loop itself names none. The public functions are thin wrappers that
 * either report validity or return the text.
 */
#include "base/strings/utf_string_conversions.h"

#include <cstdint>

namespace base {

namespace {

constexpr int32_t kReplacementCharacter = 0xFFFD;

// Writes `code_point` at `out` as one unit or a surrogate pair; returns the
// number of units written.
size_t WriteUtf16CodePoint(int32_t code_point, char16_t* out) {
  if (code_point < 0x10000) {
    out[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  // Ten bits go in each half: U+1F600 leaves offset 0xF600, whose top bits 0x3D give 0xD83D and
  // low bits 0x200 give 0xDE00. A code point above 0x10FFFF would spill into the 0xD800 marker, so
  // callers must not pass one.
  const int32_t offset = code_point - 0x10000;
  out[0] = static_cast<char16_t>(0xD800 | (offset >> 10));
  out[1] = static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
  return 2;
}

size_t WriteCodePoint(int32_t code_point, char* out) {
  return WriteUtf8CodePoint(code_point, out);
}
size_t WriteCodePoint(int32_t code_point, char16_t* out) {
  return WriteUtf16CodePoint(code_point, out);
}
size_t WriteCodePoint(int32_t code_point, wchar_t* out) {
  *out = static_cast<wchar_t>(code_point);
  return 1;
}

// Decoders share one shape: read the code point at *index, leave *index on
// its last unit, and return whether it was valid.
bool DecodeAt(std::string_view source, size_t* index, int32_t* code_point) {
  return DecodeUtf8CodePoint(source, index, code_point);
}
bool DecodeAt(std::u16string_view source, size_t* index, int32_t* code_point) {
  return DecodeUtf16CodePoint(source, index, code_point);
}
// One wide unit holds a whole code point, so *index stays where it is.
bool DecodeAt(std::wstring_view source, size_t* index, int32_t* code_point) {
  *code_point = static_cast<int32_t>(source[*index]);
  return IsValidCodePoint(*code_point);
}

bool IsAscii(std::string_view text) { return IsAllAscii(text); }
bool IsAscii(std::u16string_view text) { return IsAllAscii16(text); }
bool IsAscii(std::wstring_view text) { return IsAllAscii32(text); }

// The most output units one source unit can produce.
template <typename Source, typename Dest>
constexpr size_t MaxUnitsPerSourceUnit() {
  // Replacements fit these bounds too, since U+FFFD takes three bytes in UTF-8. A surrogate pair
  // gives four bytes from two units, which is less per unit than the three allowed.
  if constexpr (sizeof(Dest) == 1) return sizeof(Source) == 2 ? 3 : 4;
  if constexpr (sizeof(Dest) == 2) return sizeof(Source) == 4 ? 2 : 1;
  return 1;
}

template <typename Source, typename Dest>
bool Convert(std::basic_string_view<Source> source,
             std::basic_string<Dest>* output) {
  if (IsAscii(source)) {
    // Units below 0x80 have the same value in the three encodings, so a plain element copy is
    // exact.
    output->assign(source.begin(), source.end());
    return true;
  }
  // Size once for the worst case and trim afterwards.
  output->resize(source.size() * MaxUnitsPerSourceUnit<Source, Dest>());
  Dest* const out = output->data();
  size_t written = 0;
  bool valid = true;
  // DecodeAt moves i to the last unit it used, and ++i then steps past it. For the bytes 61 E2 82
  // 62, i ends at 0, 2 and 3, and three units are written into the four reserved.
  for (size_t i = 0; i < source.size(); ++i) {
    int32_t code_point;
    if (!DecodeAt(source, &i, &code_point)) {
      code_point = kReplacementCharacter;
      valid = false;
    }
    written += WriteCodePoint(code_point, out + written);
  }
  output->resize(written);
  output->shrink_to_fit();
  return valid;
}

template <typename Source, typename Dest>
std::basic_string<Dest> Converted(std::basic_string_view<Source> source) {
  std::basic_string<Dest> result;
  // The validity result is dropped here, so callers of this form see a bad sequence only as U+FFFD
  // in the text.
  Convert(source, &result);
  return result;
}

}  // namespace

bool ConvertUtf8ToUtf16(std::string_view source, std::u16string* output) {
  return Convert(source, output);
}
bool ConvertUtf16ToUtf8(std::u16string_view source, std::string* output) {
  return Convert(source, output);
}
bool ConvertUtf8ToWide(std::string_view source, std::wstring* output) {
  return Convert(source, output);
}
bool ConvertWideToUtf8(std::wstring_view source, std::string* output) {
  return Convert(source, output);
}
bool ConvertUtf16ToWide(std::u16string_view source, std::wstring* output) {
  return Convert(source, output);
}
bool ConvertWideToUtf16(std::wstring_view source, std::u16string* output) {
  return Convert(source, output);
}

std::u16string ConvertUtf8ToUtf16(std::string_view source) {
  return Converted<char, char16_t>(source);
}
std::string ConvertUtf16ToUtf8(std::u16string_view source) {
  return Converted<char16_t, char>(source);
}
std::wstring ConvertUtf8ToWide(std::string_view source) {
  return Converted<char, wchar_t>(source);
}
std::string ConvertWideToUtf8(std::wstring_view source) {
  return Converted<wchar_t, char>(source);
}
std::wstring ConvertUtf16ToWide(std::u16string_view source) {
  return Converted<char16_t, wchar_t>(source);
}
std::u16string ConvertWideToUtf16(std::wstring_view source) {
  return Converted<wchar_t, char16_t>(source);
}

std::string NarrowAsciiUtf16(std::u16string_view text) {
  std::string result(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // A unit above 0xFF loses its high byte: U+20AC becomes the byte AC.
    result[i] = static_cast<char>(text[i] & 0xFF);
  }
  return result;
}

std::ostream& WriteUtf16AsUtf8(std::ostream& stream, std::u16string_view text) {
  return stream << ConvertUtf16ToUtf8(text);
}

}  // namespace base
