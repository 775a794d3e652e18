// Decimal integer parsing for numbers that come from outside (headers,
// configuration, address prefixes). Stricter than the runtime's general
// parser: the caller chooses whether a sign and leading zeros are allowed,
// and a failure says why.

#ifndef NET_BASE_PARSE_NUMBER_H_
#define NET_BASE_PARSE_NUMBER_H_

#include <cstdint>
#include <string_view>

namespace net {

enum class NumberFormat : int32_t {
  // Digits only; leading zeros allowed.
  NonNegative = 0,
  // An optional "-", then digits.
  OptionallyNegative = 1,
  // Digits without leading zeros, except "0" itself.
  StrictNonNegative = 2,
  // The strict form with an optional "-"; "-0" and "-0..." are refused.
  StrictOptionallyNegative = 3,
};

enum class NumberParseError : int32_t {
  Overflow = 0,   // All digits, too large.
  Underflow = 1,  // All digits after "-", too small.
  Malformed = 2,  // Anything that breaks the format.
};

// On success stores the value and returns true; on failure leaves `*output`
// alone and, when `error` is not null, says why.
[[nodiscard]] bool ParseNetInt32(std::string_view text, NumberFormat format,
                                 int32_t* output,
                                 NumberParseError* error = nullptr);

// `format` must be NonNegative or StrictNonNegative (fatal otherwise).
[[nodiscard]] bool ParseNetUint32(std::string_view text, NumberFormat format,
                                  uint32_t* output,
                                  NumberParseError* error = nullptr);

}  // namespace net

#endif  // NET_BASE_PARSE_NUMBER_H_
