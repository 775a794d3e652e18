/*
 * Converts text in two passes over the same input, first measuring the output and rejecting bad
 * characters, then filling a string of exactly that size. Both directions use the C library's
 * restartable functions, whose result depends on the process's current LC_CTYPE locale. Each pass
 * starts from a fresh conversion state and carries it from one character to the next.
 */
#include "base/strings/sys_string_conversions.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace base {

namespace {

// The C library reports these two failures as huge size_t values, so they must be tested before a
// length is added to an offset.
constexpr size_t kConversionError = static_cast<size_t>(-1);
constexpr size_t kIncomplete = static_cast<size_t>(-2);

}  // namespace

std::string WideToSystemMultibyte(std::wstring_view wide) {
  // First pass: count the bytes.
  std::mbstate_t state{};
  size_t byte_count = 0;
  for (wchar_t c : wide) {
    if (c == L'\0') {
      ++byte_count;
      continue;
    }
    char scratch[MB_LEN_MAX];
    const size_t length = std::wcrtomb(scratch, c, &state);
    if (length == kConversionError) return {};
    byte_count += length;
  }
  if (byte_count == 0) return {};

  // Second pass: convert, guarding against a pass that disagrees.
  std::string result(byte_count, '\0');
  state = std::mbstate_t{};
  size_t position = 0;
  for (wchar_t c : wide) {
    if (c == L'\0') {
      if (position >= byte_count) return {};
      result[position++] = '\0';
      continue;
    }
    char scratch[MB_LEN_MAX];
    const size_t length = std::wcrtomb(scratch, c, &state);
    // The bound is checked before the copy, so a locale changed between the passes can't cause a
    // write past the end.
    if (length == kConversionError || position + length > byte_count) {
      return {};
    }
    std::memcpy(result.data() + position, scratch, length);
    position += length;
  }
  result.resize(position);
  return result;
}

std::wstring SystemMultibyteToWide(std::string_view multibyte) {
  // First pass: count the wide characters.
  std::mbstate_t state{};
  size_t wide_count = 0;
  for (size_t i = 0; i < multibyte.size();) {
    // mbrtowc returns 0 for a NUL, which the check below treats as failure, so NULs are counted
    // here and never reach it.
    if (multibyte[i] == '\0') {
      ++wide_count;
      ++i;
      continue;
    }
    const size_t length = std::mbrtowc(nullptr, multibyte.data() + i,
                                       multibyte.size() - i, &state);
    if (length == kConversionError || length == kIncomplete || length == 0) {
      return {};
    }
    ++wide_count;
    i += length;
  }
  if (wide_count == 0) return {};

  // Second pass: convert in place.
  std::wstring result(wide_count, L'\0');
  state = std::mbstate_t{};
  size_t position = 0;
  for (size_t i = 0; i < multibyte.size();) {
    if (position >= wide_count) return {};
    if (multibyte[i] == '\0') {
      result[position++] = L'\0';
      ++i;
      continue;
    }
    const size_t length = std::mbrtowc(&result[position], multibyte.data() + i,
                                       multibyte.size() - i, &state);
    if (length == kConversionError || length == kIncomplete || length == 0) {
      return {};
    }
    ++position;
    i += length;
  }
  result.resize(position);
  return result;
}

}  // namespace base
