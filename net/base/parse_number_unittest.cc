/*
 * Runs the signed and unsigned parsers over tables of text, format and expected result, then
 * checks that the unsigned parser dies on a format that permits a sign. The loop for each table
 * passes a sentinel as the output, so one run shows both the answer and whether a failed parse
 * left the output alone. A row with no value expects failure and names the expected error.
 */
#include "net/base/parse_number.h"

#include <optional>

#include "gtest/gtest.h"

namespace net {
namespace {

using F = NumberFormat;
using E = NumberParseError;

struct Int32Case {
  const char* text;
  NumberFormat format;
  std::optional<int32_t> value;  // Nothing: parse fails.
  // Compared when the parse fails; rows that expect a value leave it at the default and it is
  // ignored.
  E error = E::Malformed;
};

TEST(ParseNumberTest, Int32Table) {
  // Rows come in contrasting groups: "007" gives 7 in the loose form while "07" is refused in the
  // strict one. The limits are tried on both sides: -2147483648 fits, although the same digits
  // without the sign overflow.
  const Int32Case kCases[] = {
      {"0", F::StrictNonNegative, 0},
      {"07", F::StrictNonNegative, std::nullopt, E::Malformed},
      {"007", F::NonNegative, 7},
      {"-0", F::StrictOptionallyNegative, std::nullopt, E::Malformed},
      {"-07", F::StrictOptionallyNegative, std::nullopt, E::Malformed},
      {"-7", F::StrictOptionallyNegative, -7},
      {"-0", F::OptionallyNegative, 0},
      {"-07", F::OptionallyNegative, -7},
      {"-7", F::NonNegative, std::nullopt, E::Malformed},
      {"-7", F::StrictNonNegative, std::nullopt, E::Malformed},
      {"-", F::OptionallyNegative, std::nullopt, E::Malformed},
      {"", F::NonNegative, std::nullopt, E::Malformed},
      {"+7", F::OptionallyNegative, std::nullopt, E::Malformed},
      {" 7", F::NonNegative, std::nullopt, E::Malformed},
      {"7 ", F::NonNegative, std::nullopt, E::Malformed},
      {"7a", F::NonNegative, std::nullopt, E::Malformed},
      {"--7", F::OptionallyNegative, std::nullopt, E::Malformed},
      {"-+7", F::OptionallyNegative, std::nullopt, E::Malformed},
      {"2147483647", F::NonNegative, 2147483647},
      {"2147483648", F::NonNegative, std::nullopt, E::Overflow},
      {"99999999999", F::NonNegative, std::nullopt, E::Overflow},
      {"-2147483648", F::OptionallyNegative, INT32_MIN},
      {"-2147483649", F::OptionallyNegative, std::nullopt, E::Underflow},
      {"-99999999999", F::OptionallyNegative, std::nullopt, E::Underflow},
      {"-99999999999", F::StrictOptionallyNegative, std::nullopt, E::Underflow},
  };
  for (const Int32Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int32_t value = 12345;
    // Starts as Overflow, so a row expecting Malformed or Underflow passes only if the parser
    // really wrote the error.
    E error = E::Overflow;
    bool ok = ParseNetInt32(c.text, c.format, &value, &error);
    EXPECT_EQ(ok, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(value, *c.value);
    } else {
      EXPECT_EQ(value, 12345);  // Untouched on failure.
      EXPECT_EQ(error, c.error);
    }
    // The error output is optional.
    EXPECT_EQ(ParseNetInt32(c.text, c.format, &value), ok);
  }
}

TEST(ParseNumberTest, Uint32Table) {
  struct {
    const char* text;
    NumberFormat format;
    std::optional<uint32_t> value;
    // A "-1" row expects Malformed, not Underflow, because the format has no sign at all.
    E error;
  } const kCases[] = {
      {"4294967295", F::NonNegative, 4294967295u, E::Malformed},
      {"4294967296", F::NonNegative, std::nullopt, E::Overflow},
      {"00", F::NonNegative, 0u, E::Malformed},
      {"00", F::StrictNonNegative, std::nullopt, E::Malformed},
      {"-1", F::NonNegative, std::nullopt, E::Malformed},
      {"+1", F::NonNegative, std::nullopt, E::Malformed},
      {"", F::StrictNonNegative, std::nullopt, E::Malformed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 99;
    // No row here expects Underflow, so a failing row cannot pass on this initial value.
    E error = E::Underflow;
    EXPECT_EQ(ParseNetUint32(c.text, c.format, &value, &error),
              c.value.has_value());
    if (c.value) {
      EXPECT_EQ(value, *c.value);
    } else {
      EXPECT_EQ(value, 99u);
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(ParseNumberDeathTest, Uint32RefusesSignedFormats) {
  uint32_t value;
  // The call dies before it answers.
  EXPECT_DEATH((void)ParseNetUint32("1", F::OptionallyNegative, &value), "");
}

}  // namespace
}  // namespace net
