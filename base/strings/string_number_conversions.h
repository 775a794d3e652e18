// Conversions between numbers and their text forms: decimal text of
// integers, text of doubles, strict parsing of decimal and hexadecimal
// integers and of doubles, and hexadecimal encoding of byte runs.
//
// Every parser reads the whole view and returns true only when all of it was
// a well-formed number in range. It always writes a defined value: the value
// read so far when it stops at a bad character, the limit of the type when
// the number overflows (saturation), 0 when nothing could be read.

#ifndef BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
#define BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Decimal text: '-' for negative values, no '+', no leading zeros.
std::string FormatDecimal(int32_t value);
std::string FormatDecimal(uint32_t value);
std::string FormatDecimal(int64_t value);
std::string FormatDecimal(uint64_t value);

// The shortest text that reads back as the same double: decimal notation for
// decimal exponents -6 to 11, otherwise exponent notation ("1e+12", "1e-7").
// Negative zero is "-0". NaN and infinities give an empty string.
std::string FormatDouble(double value);

// `value` rounded to exactly `digits_after_point` digits after the point.
// Empty for more than 100 digits, magnitudes of 1e60 or more, NaN and
// infinities.
std::string FormatDoubleFixed(double value, int digits_after_point);

// Decimal integers: optional '-' (signed types only) or '+', then digits.
// Leading whitespace is skipped but makes the result false.
[[nodiscard]] bool ParseDecimalInt32(std::string_view text, int32_t* output);
[[nodiscard]] bool ParseDecimalUInt32(std::string_view text, uint32_t* output);
// Another name for ParseDecimalUInt32.
[[nodiscard]] inline bool StringToUint(std::string_view text, uint32_t* output) {
  return ParseDecimalUInt32(text, output);
}
[[nodiscard]] bool ParseDecimalInt64(std::string_view text, int64_t* output);
[[nodiscard]] bool ParseDecimalUInt64(std::string_view text, uint64_t* output);

// A decimal floating-point number (sign, digits, fraction, exponent); no hex,
// no infinity or NaN words. Trailing junk leaves the value of the number in
// front and returns false; overflow stores an infinity and returns false.
[[nodiscard]] bool ParseDouble(std::string_view text, double* output);

// Two hex digits per byte, high nibble first.
std::string BytesToHexUpper(std::span<const uint8_t> bytes);
std::string BytesToHexLower(std::span<const uint8_t> bytes);

// Hexadecimal integers, as the decimal parsers, with an optional "0x"/"0X"
// after the sign and digits 0-9, a-f, A-F.
[[nodiscard]] bool ParseHexInt32(std::string_view text, int32_t* output);
[[nodiscard]] bool ParseHexInt64(std::string_view text, int64_t* output);
[[nodiscard]] bool ParseHexUInt64(std::string_view text, uint64_t* output);

// Decodes a non-empty, even-length hex text into exactly `output.size()`
// bytes. Stops with false at the first bad pair; earlier bytes stay written.
[[nodiscard]] bool HexToBytes(std::string_view text, std::span<uint8_t> output);

// The value of a character known to be a hex digit.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

}  // namespace base

#endif  // BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
