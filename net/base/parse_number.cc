/*
 * Parses decimal integers in two stages: HasValidShape applies the sign and leading-zero rules of
 * the format, then the base converter reads the digits and checks the range. ConversionError looks
 * at the text again only when the second stage fails, to tell bad characters from a number out of
 * range.
 */
#include "net/base/parse_number.h"

#include "base/check.h"
#include "base/strings/string_number_conversions.h"

namespace net {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsStrict(NumberFormat format) {
  return format == NumberFormat::StrictNonNegative ||
         format == NumberFormat::StrictOptionallyNegative;
}

bool AllowsSign(NumberFormat format) {
  return format == NumberFormat::OptionallyNegative ||
         format == NumberFormat::StrictOptionallyNegative;
}

// Whether `text` has the shape `format` asks for, before conversion.
bool HasValidShape(std::string_view text, NumberFormat format) {
  // Looks at no more than the first two characters and the length, so "12x" passes here and is
  // rejected by the conversion.
  if (text.empty()) return false;
  if (IsDigit(text[0])) {
    // Strict formats accept "0" but not "007".
    return !(IsStrict(format) && text[0] == '0' && text.size() > 1);
  }
  if (text[0] != '-' || !AllowsSign(format) || text.size() < 2) return false;
  // Rejects "-0" as well as "-01".
  return !(format == NumberFormat::StrictOptionallyNegative && text[1] == '0');
}

void SetError(NumberParseError* error, NumberParseError value) {
  if (error) *error = value;
}

// Why a text of the right shape did not convert.
NumberParseError ConversionError(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  // "12x" is Malformed; with digits throughout, range is the remaining cause, so "99999999999" is
  // Overflow and "-99999999999" is Underflow.
  if (digits.empty() || !AllDigits(digits)) return NumberParseError::Malformed;
  return negative ? NumberParseError::Underflow : NumberParseError::Overflow;
}

}  // namespace

bool ParseNetInt32(std::string_view text, NumberFormat format, int32_t* output,
                   NumberParseError* error) {
  if (!HasValidShape(text, format)) {
    SetError(error, NumberParseError::Malformed);
    return false;
  }
  // Converting into a local leaves `*output` untouched on failure.
  int32_t value = 0;
  if (!base::ParseDecimalInt32(text, &value)) {
    SetError(error, ConversionError(text));
    return false;
  }
  *output = value;
  return true;
}

bool ParseNetUint32(std::string_view text, NumberFormat format,
                    uint32_t* output, NumberParseError* error) {
  // A format that allows a sign is a caller's error and fatal, not a parse failure.
  CHECK(format == NumberFormat::NonNegative ||
        format == NumberFormat::StrictNonNegative);
  if (text.empty() || !IsDigit(text[0]) || !HasValidShape(text, format)) {
    SetError(error, NumberParseError::Malformed);
    return false;
  }
  uint32_t value = 0;
  if (!base::ParseDecimalUInt32(text, &value)) {
    // No minus sign gets this far, so 4294967296, one past the maximum, reports Overflow and
    // Underflow cannot occur.
    SetError(error, ConversionError(text));
    return false;
  }
  *output = value;
  return true;
}

}  // namespace net
