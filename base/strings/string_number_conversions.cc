#include "base/strings/string_number_conversions.h"

#include <double-conversion/double-conversion.h>

#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/strings/string_util.h"

namespace base {

namespace {

using double_conversion::DoubleToStringConverter;
using double_conversion::StringBuilder;
using double_conversion::StringToDoubleConverter;

// Settings of every double formatting: '+' before positive exponents, no text
// for NaN or infinities, decimal notation for decimal exponents in [-6, 12).
const DoubleToStringConverter& SharedDoubleFormatter() {
  static const DoubleToStringConverter formatter(
      DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN,
      /*infinity_symbol=*/nullptr, /*nan_symbol=*/nullptr,
      /*exponent_character=*/'e', /*decimal_in_shortest_low=*/-6,
      /*decimal_in_shortest_high=*/12,
      /*max_leading_padding_zeroes_in_precision_mode=*/0,
      /*max_trailing_padding_zeroes_in_precision_mode=*/0,
      /*min_exponent_width=*/0);
  return formatter;
}

// Reads a decimal number at the start of a text; the caller decides from the
// count of characters used whether the whole text was a number.
const StringToDoubleConverter& SharedDoubleParser() {
  static const StringToDoubleConverter parser(
      StringToDoubleConverter::ALLOW_TRAILING_JUNK |
          StringToDoubleConverter::ALLOW_LEADING_SPACES,
      /*empty_string_value=*/0.0, /*junk_string_value=*/0.0,
      /*infinity_symbol=*/nullptr, /*nan_symbol=*/nullptr);
  return parser;
}

bool IsAsciiWhitespace(char c) {
  return std::string_view(AsciiWhitespaceSet).find(c) != std::string_view::npos;
}

template <typename Int>
std::string FormatDecimalT(Int value) {
  using Unsigned = std::make_unsigned_t<Int>;
  const bool negative = value < 0;
  // Negating in the unsigned type keeps the most negative value exact.
  Unsigned magnitude = static_cast<Unsigned>(value);
  if (negative) magnitude = static_cast<Unsigned>(0) - magnitude;

  char buffer[std::numeric_limits<Unsigned>::digits10 + 2];
  char* const end = buffer + sizeof(buffer);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return std::string(p, end);
}

// The value of `c` as a digit in `Base`, or -1.
template <int Base>
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if constexpr (Base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

// Accumulates the digits of `text`, saturating at the limit of `Int` in the
// direction of the sign.
template <typename Int, int Base>
bool ParseDigits(std::string_view text, [[maybe_unused]] bool negative,
                 Int* output) {
  constexpr Int kMax = std::numeric_limits<Int>::max();
  [[maybe_unused]] constexpr Int kMin = std::numeric_limits<Int>::min();
  if (text.empty() || DigitValue<Base>(text[0]) < 0) {
    *output = 0;
    return false;
  }
  Int value = 0;
  for (char c : text) {
    const int digit = DigitValue<Base>(c);
    if (digit < 0) {
      *output = value;
      return false;
    }
    if constexpr (std::is_signed_v<Int>) {
      if (negative) {
        // Remainders of negative values are negative (or zero).
        if (value < kMin / Base ||
            (value == kMin / Base && static_cast<Int>(digit) > -(kMin % Base))) {
          *output = kMin;
          return false;
        }
        value = static_cast<Int>(value * Base - static_cast<Int>(digit));
        continue;
      }
    }
    if (value > kMax / Base || (value == kMax / Base && static_cast<Int>(digit) > kMax % Base)) {
      *output = kMax;
      return false;
    }
    value = static_cast<Int>(value * Base + static_cast<Int>(digit));
  }
  *output = value;
  return true;
}

template <typename Int, int Base>
bool ParseIntegerT(std::string_view text, Int* output) {
  size_t i = 0;
  while (i < text.size() && IsAsciiWhitespace(text[i])) ++i;
  const bool had_whitespace = i > 0;

  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    if constexpr (std::is_unsigned_v<Int>) {
      *output = 0;
      return false;
    }
    negative = true;
    ++i;
  } else if (i < text.size() && text[i] == '+') {
    ++i;
  }
  if constexpr (Base == 16) {
    if (text.size() - i > 2 && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      i += 2;
    }
  }
  const bool parsed = ParseDigits<Int, Base>(text.substr(i), negative, output);
  return parsed && !had_whitespace;
}

std::string BytesToHex(std::span<const uint8_t> bytes, const char* digits) {
  std::string result;
  result.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    result.push_back(digits[byte >> 4]);
    result.push_back(digits[byte & 0xF]);
  }
  return result;
}

bool IsHexDigit(char c) { return DigitValue<16>(c) >= 0; }

}  // namespace

std::string FormatDecimal(int32_t value) { return FormatDecimalT(value); }
std::string FormatDecimal(uint32_t value) { return FormatDecimalT(value); }
std::string FormatDecimal(int64_t value) { return FormatDecimalT(value); }
std::string FormatDecimal(uint64_t value) { return FormatDecimalT(value); }

std::string FormatDouble(double value) {
  // Enough for a sign, 17 digits, a point, "e-" and a three-digit exponent.
  char buffer[32];
  StringBuilder builder(buffer, sizeof(buffer));
  if (!SharedDoubleFormatter().ToShortest(value, &builder)) return {};
  const int length = builder.position();
  return std::string(buffer, static_cast<size_t>(length));
}

std::string FormatDoubleFixed(double value, int digits_after_point) {
  // Sized for the longest text the converter accepts to write: a sign, 60
  // digits before the point, the point, 100 digits after it, and a NUL.
  char buffer[1 + DoubleToStringConverter::kMaxFixedDigitsBeforePoint + 1 +
              DoubleToStringConverter::kMaxFixedDigitsAfterPoint + 1];
  StringBuilder builder(buffer, sizeof(buffer));
  if (!SharedDoubleFormatter().ToFixed(value, digits_after_point, &builder)) {
    return {};
  }
  const int length = builder.position();
  return std::string(buffer, static_cast<size_t>(length));
}

bool ParseDecimalInt32(std::string_view text, int32_t* output) {
  return ParseIntegerT<int32_t, 10>(text, output);
}
bool ParseDecimalUInt32(std::string_view text, uint32_t* output) {
  return ParseIntegerT<uint32_t, 10>(text, output);
}
bool ParseDecimalInt64(std::string_view text, int64_t* output) {
  return ParseIntegerT<int64_t, 10>(text, output);
}
bool ParseDecimalUInt64(std::string_view text, uint64_t* output) {
  return ParseIntegerT<uint64_t, 10>(text, output);
}

bool ParseDouble(std::string_view text, double* output) {
  // The converter counts characters in an int.
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    *output = 0.0;
    return false;
  }
  const int length = static_cast<int>(text.size());
  int used = 0;
  *output = SharedDoubleParser().StringToDouble(text.data(), length, &used);
  return !text.empty() && used == length && !std::isinf(*output) &&
         !IsAsciiWhitespace(text[0]);
}

std::string BytesToHexUpper(std::span<const uint8_t> bytes) {
  return BytesToHex(bytes, "0123456789ABCDEF");
}

std::string BytesToHexLower(std::span<const uint8_t> bytes) {
  return BytesToHex(bytes, "0123456789abcdef");
}

bool ParseHexInt32(std::string_view text, int32_t* output) {
  return ParseIntegerT<int32_t, 16>(text, output);
}
bool ParseHexInt64(std::string_view text, int64_t* output) {
  return ParseIntegerT<int64_t, 16>(text, output);
}
bool ParseHexUInt64(std::string_view text, uint64_t* output) {
  return ParseIntegerT<uint64_t, 16>(text, output);
}

bool HexToBytes(std::string_view text, std::span<uint8_t> output) {
  if (text.empty() || text.size() % 2 != 0 ||
      text.size() / 2 != output.size()) {
    return false;
  }
  for (size_t i = 0; i < output.size(); ++i) {
    const char high = text[2 * i];
    const char low = text[2 * i + 1];
    if (!IsHexDigit(high) || !IsHexDigit(low)) return false;
    output[i] = static_cast<uint8_t>((HexDigitValue(high) << 4) |
                                     HexDigitValue(low));
  }
  return true;
}

}  // namespace base
