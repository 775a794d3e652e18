/*
 * Exercises number formatting and parsing with tables of edge cases, round trips and seeded random
 * values. ExpectParses runs the integer tables and checks both the returned flag and the stored
 * value, because a failed parse has a defined result too. The random tests of doubles write one
 * input per line, send all lines to a single Python run and compare output line i with input i, so
 * the inputs and the lines must stay in step. Several checks use a formatter and a parser
 * together, so a mismatch there can come from either side.
 */
#include "base/strings/string_number_conversions.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using namespace std::string_literals;

template <typename Int>
using Parser = bool (*)(std::string_view, Int*);

// One row of a parser table. `value` is what the parser must store even when `ok` is false, such
// as 12 for "12a".
template <typename Int>
struct ParseCase {
  // A std::string rather than a C string, so that a row can contain a NUL byte. The `s` suffix on
  // such literals keeps the bytes after the NUL, which a `const char*` would cut off.
  std::string text;
  Int value;
  bool ok;
};

template <typename Int>
void ExpectParses(Parser<Int> parse, const std::vector<ParseCase<Int>>& cases) {
  for (const ParseCase<Int>& c : cases) {
    // A sentinel shows that the parser always writes its output.
    Int value = static_cast<Int>(99);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the quotes in
    // the message make leading and trailing whitespace visible.
    EXPECT_EQ(parse(c.text, &value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
  }
}

// The minimum values matter because their magnitude does not fit the signed type: 2147483648 is
// one more than the int32_t maximum, so simply negating the value first would overflow.
TEST(NumberConversionsTest, FormatDecimal) {
  EXPECT_EQ(FormatDecimal(int32_t{0}), "0");
  EXPECT_EQ(FormatDecimal(int32_t{-7}), "-7");
  EXPECT_EQ(FormatDecimal(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(FormatDecimal(std::numeric_limits<int32_t>::max()), "2147483647");
  EXPECT_EQ(FormatDecimal(std::numeric_limits<uint32_t>::max()), "4294967295");
  EXPECT_EQ(FormatDecimal(std::numeric_limits<int64_t>::min()),
            "-9223372036854775808");
  EXPECT_EQ(FormatDecimal(std::numeric_limits<uint64_t>::max()),
            "18446744073709551615");
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; ++i) {
    // The shift of 0 to 63 bits spreads the values over all lengths. Without it, about 95 percent
    // of the draws would have 19 or 20 digits. The modulo also keeps the shift below 64, where it
    // would be undefined.
    const uint64_t bits = rng() >> (rng() % 64);
    // Only a shift of 0 can leave the top bit set, so few of these values are negative.
    const int64_t value = static_cast<int64_t>(bits);
    EXPECT_EQ(FormatDecimal(value), std::to_string(value));
    EXPECT_EQ(FormatDecimal(bits), std::to_string(bits));
    int64_t parsed;
    EXPECT_TRUE(ParseDecimalInt64(FormatDecimal(value), &parsed));
    EXPECT_EQ(parsed, value);
  }
}

// Saturation follows the sign, towards the minimum after '-' and the maximum otherwise. Leading
// zeros do not count towards overflow, however long the text. A second sign is a bad character
// before any digit, so "+-7" stores 0, while "0x10" stores the 0 it read before the 'x'.
TEST(NumberConversionsTest, ParseDecimalInt32) {
  ExpectParses<int32_t>(ParseDecimalInt32, {
      {"0", 0, true},
      {"2147483647", 2147483647, true},
      {"2147483648", 2147483647, false},
      {"99999999999999", 2147483647, false},
      {"-2147483648", std::numeric_limits<int32_t>::min(), true},
      {"-2147483649", std::numeric_limits<int32_t>::min(), false},
      {"-000000000002147483648", std::numeric_limits<int32_t>::min(), true},
      {" 42", 42, false},
      {"\n42", 42, false},
      {"42 ", 42, false},
      {"+7", 7, true},
      {"+-7", 0, false},
      {"--7", 0, false},
      {"-", 0, false},
      {"", 0, false},
      {"   ", 0, false},
      {"12a", 12, false},
      {"-12a", -12, false},
      {"1\0" "2"s, 1, false},
      {"0x10", 0, false},
  });
}

TEST(NumberConversionsTest, ParseDecimalOtherWidths) {
  // For unsigned types '-' is itself a bad character, so even "-0" fails although its value would
  // fit.
  ExpectParses<uint32_t>(ParseDecimalUInt32, {
      {"4294967295", 4294967295u, true},
      {"4294967296", 4294967295u, false},
      {"-1", 0, false},
      {"-0", 0, false},
      {"+5", 5, true},
  });
  // The last two rows leave the range in different ways. In -9223372036854775809 only the final
  // digit goes too far, while the first 19 digits of -92233720368547758070 still fit and appending
  // one more digit, a multiplication by ten, exceeds the limit.
  ExpectParses<int64_t>(ParseDecimalInt64, {
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), true},
      {"9223372036854775808", std::numeric_limits<int64_t>::max(), false},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), true},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min(), false},
      {"-92233720368547758070", std::numeric_limits<int64_t>::min(), false},
  });
  ExpectParses<uint64_t>(ParseDecimalUInt64, {
      {"18446744073709551615", std::numeric_limits<uint64_t>::max(), true},
      {"18446744073709551616", std::numeric_limits<uint64_t>::max(), false},
      {"-1", 0, false},
      {"1x", 1, false},
  });
}

// The digits are a magnitude and not a bit pattern: "80000000" is 2147483648, which saturates for
// int32_t instead of wrapping to the minimum, and only "-80000000" gives the minimum. A prefix
// with no digit after it, "0x", is not a number.
TEST(NumberConversionsTest, ParseHex) {
  ExpectParses<int32_t>(ParseHexInt32, {
      {"7fffffff", 2147483647, true},
      {"80000000", 2147483647, false},
      {"-80000000", std::numeric_limits<int32_t>::min(), true},
      {"-80000001", std::numeric_limits<int32_t>::min(), false},
      {"0x10", 16, true},
      {"0X1f", 31, true},
      {"-0x10", -16, true},
      {"+0xAb", 171, true},
      {"0x", 0, false},
      {"ff", 255, true},
      {"FfG", 255, false},
      {" ff", 255, false},
      {"", 0, false},
  });
  ExpectParses<int64_t>(ParseHexInt64, {
      {"7fffffffffffffff", std::numeric_limits<int64_t>::max(), true},
      {"8000000000000000", std::numeric_limits<int64_t>::max(), false},
      {"-8000000000000000", std::numeric_limits<int64_t>::min(), true},
      {"-0x8000000000000001", std::numeric_limits<int64_t>::min(), false},
  });
  ExpectParses<uint64_t>(ParseHexUInt64, {
      {"ffffffffffffffff", std::numeric_limits<uint64_t>::max(), true},
      {"0x10000000000000000", std::numeric_limits<uint64_t>::max(), false},
      {"-1", 0, false},
      {"0xdeadBEEF", 0xdeadbeefu, true},
  });
}

// The rows sit on both sides of each switch of notation: 1e-6 and 1e-7 at the lower end,
// 999999999999 (decimal exponent 11) and 1e12 at the upper. 5e-324 is the smallest positive
// double, and the maximum needs 17 digits.
TEST(NumberConversionsTest, FormatDoubleExamples) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {100, "100"},
      {0.5, "0.5"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {999999999999.0, "999999999999"},
      {1e12, "1e+12"},
      {1.5e300, "1.5e+300"},
      {1e21, "1e+21"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text);
  EXPECT_EQ(FormatDouble(std::nan("")), "");
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(FormatDouble(-std::numeric_limits<double>::infinity()), "");
}

// Random doubles, formatted here and laid out by python from its own
// shortest round-trip digits (repr).
TEST(NumberConversionsTest, FormatDoubleMatchesPythonShortestDigits) {
  std::mt19937_64 rng(42);
  std::vector<double> values;
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (int i = 0; i < 1500; ++i) {
    uint64_t bits = rng();
    double value;
    // Random bit patterns reach every binary exponent, including subnormal values, which a uniform
    // distribution over a numeric range would hardly ever do. Copying the bytes avoids the
    // undefined behavior of reading the integer through a double pointer.
    std::memcpy(&value, &bits, sizeof(value));
    // About one pattern in 2048 is a NaN or an infinity. FormatDouble returns empty text for
    // these, so they have no place in a round trip.
    if (!std::isfinite(value)) continue;
    values.push_back(value);
    // Also values near the decimal/exponent switch points.
    values.push_back(std::pow(10.0, exponent(rng)) * (i % 2 ? 1 : -1));
  }
  // 9.999999999999999e-7 lies just below 1e-6 and must already use exponent notation. 0.1 + 0.2 is
  // 0.30000000000000004, which needs all 17 digits.
  for (double v : {1e-6, 9.999999999999999e-7, 1e11, 123456789012.0, 1e12,
                   -1e-7, 12.0, 0.1 + 0.2}) {
    values.push_back(v);
  }
  std::string input;
  for (double v : values) {
    uint64_t bits;
    // The bits travel as a decimal integer, so Python gets the exact double without relying on the
    // formatter under test.
    std::memcpy(&bits, &v, sizeof(bits));
    input += std::to_string(bits) + "\n";
  }
  // The script lays out the digits by the same rules as FormatDouble. For 1500.0, repr gives the
  // digits 15000 with exponent -1; stripping three zeros leaves 15 with exponent 2, so e is 3 and
  // the text is "1500". Zero strips to no digits at all and is handled first, and the sign comes
  // from copysign so that -0.0 keeps it.
  const auto out = testing_oracle::RunPython(R"(
import decimal, math, struct, sys
for line in sys.stdin:
    x = struct.unpack('<d', struct.pack('<Q', int(line)))[0]
    _, digits, exp = decimal.Decimal(repr(abs(x))).as_tuple()
    digits = ''.join(map(str, digits))
    stripped = digits.rstrip('0')
    exp += len(digits) - len(stripped)
    digits = stripped
    e = exp + len(digits) - 1  # x = d.ddd * 10**e
    if not digits:
        text = '0'
    elif -6 <= e < 12:
        if exp >= 0:
            text = digits + '0' * exp
        elif e >= 0:
            text = digits[:e + 1] + '.' + digits[e + 1:]
        else:
            text = '0.' + '0' * (-e - 1) + digits
    else:
        text = digits[0] + ('.' + digits[1:] if len(digits) > 1 else '')
        text += 'e' + ('-' if e < 0 else '+') + str(abs(e))
    print(('-' if math.copysign(1, x) < 0 else '') + text)
)", input);
  ASSERT_TRUE(out);
  const auto lines = testing_oracle::Lines(*out);
  // Both sizes must agree before the loop, which indexes the two vectors with the same i.
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string text = FormatDouble(values[i]);
    EXPECT_EQ(text, lines[i]);
    double parsed = 0;
    EXPECT_TRUE(ParseDouble(text, &parsed)) << text;
    EXPECT_EQ(parsed, values[i]) << text;
  }
}

TEST(NumberConversionsTest, FormatDoubleFixed) {
  EXPECT_EQ(FormatDoubleFixed(1.5, 3), "1.500");
  EXPECT_EQ(FormatDoubleFixed(-0.0, 3), "-0.000");
  EXPECT_EQ(FormatDoubleFixed(2.5, 0), "3");  // Exact ties round away.
  // 9e59 has 60 digits before the point, the most that is accepted; 1e60 would need 61.
  EXPECT_EQ(FormatDoubleFixed(9e59, 0).size(), 60u);
  EXPECT_EQ(FormatDoubleFixed(1e60, 0), "");
  EXPECT_EQ(FormatDoubleFixed(1.0, 101), "");
  EXPECT_EQ(FormatDoubleFixed(std::nan(""), 2), "");
  EXPECT_EQ(FormatDoubleFixed(std::numeric_limits<double>::infinity(), 2), "");
  // The longest accepted text (60 digits, point, 100 digits) must not
  // overflow anything.
  const std::string longest = FormatDoubleFixed(-9.9e59, 100);
  EXPECT_EQ(longest.size(), 1u + 60 + 1 + 100);
  EXPECT_EQ(longest.substr(0, 4), "-990");

  // Python's '%.*f' rounds the exact binary value, as the fixed format does.
  std::mt19937_64 rng(3);
  // With up to 20 digits after the point, the text can go past the 17 significant digits that
  // identify a double and so shows its exact binary value: 0.1 becomes 0.10000000000000000555.
  // Exact ties are left to the fixed row above, since Python rounds them to even and prints 2.5 as
  // "2".
  std::uniform_real_distribution<double> magnitude(-8, 12);
  std::uniform_int_distribution<int> digits(0, 20);
  std::vector<std::pair<double, int>> cases;
  std::string input;
  for (int i = 0; i < 500; ++i) {
    double value = std::pow(10.0, magnitude(rng)) * (i % 3 ? 1 : -1);
    const int d = digits(rng);
    cases.emplace_back(value, d);
    // FormatDouble's text reads back as the same double, so Python starts from the identical
    // value. If that property broke, this test would fail as well.
    input += FormatDouble(value) + " " + std::to_string(d) + "\n";
  }
  const auto out = testing_oracle::RunPython(R"(
import sys
for line in sys.stdin:
    v, d = line.split()
    print('%.*f' % (int(d), float(v)))
)", input);
  ASSERT_TRUE(out);
  const auto lines = testing_oracle::Lines(*out);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(FormatDoubleFixed(cases[i].first, cases[i].second), lines[i]);
  }
}

// Underflow and overflow are treated differently: "1e-400" becomes 0 and succeeds, while "1e400"
// stores an infinity and fails. "nan" must store 0, not a NaN, which would compare unequal to
// everything.
TEST(NumberConversionsTest, ParseDoubleCases) {
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double value;
    bool ok;
  } cases[] = {
      {"1.5", 1.5, true},
      {"-1.5e3", -1500, true},
      {"+2", 2, true},
      {".5", 0.5, true},
      {" 1.5", 1.5, false},
      {"1.5x", 1.5, false},
      {"1.5 ", 1.5, false},
      {"1e400", kInf, false},
      {"-1e400", -kInf, false},
      {"1e-400", 0.0, true},
      {"nan", 0.0, false},
      {"inf", 0.0, false},
      {"0x10", 0.0, false},
      {"", 0.0, false},
      {"abc", 0.0, false},
      {"1\0" "2"s, 1.0, false},
  };
  for (const Case& c : cases) {
    double value = 99;
    EXPECT_EQ(ParseDouble(c.text, &value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
  }
  // Negative zero needs its own check, because -0.0 == 0.0 holds and the table's comparison would
  // accept either sign.
  double value = 99;
  EXPECT_TRUE(ParseDouble("-0", &value));
  EXPECT_TRUE(std::signbit(value));
}

// Random decimal texts read as python's float() reads them.
TEST(NumberConversionsTest, ParseDoubleMatchesPython) {
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  const char kDigits[] = "0123456789";
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    if (rng() % 3 == 0) text += rng() % 2 ? "-" : "+";
    // Up to 25 digits on each side of the point is far more than a double can hold, so the parser
    // has to round correctly.
    const int int_digits = 1 + static_cast<int>(rng() % 25);
    for (int d = 0; d < int_digits; ++d) text += kDigits[rng() % 10];
    if (rng() % 2) {
      text += '.';
      const int frac_digits = 1 + static_cast<int>(rng() % 25);
      for (int d = 0; d < frac_digits; ++d) text += kDigits[rng() % 10];
    }
    if (rng() % 2) {
      text += rng() % 2 ? "e" : "E";
      if (rng() % 2) text += rng() % 2 ? "-" : "+";
      // Exponents up to 329 in either direction reach beyond the double range, so some texts
      // overflow to infinity and others underflow to zero.
      text += std::to_string(rng() % 330);
    }
    texts.push_back(text);
  }
  std::string input;
  for (const std::string& t : texts) input += t + "\n";
  // Each output line holds the bits of the value and an infinity flag; 1.5 gives
  // "4609434218613702656 0".
  const auto out = testing_oracle::RunPython(R"(
import sys, struct, math
for line in sys.stdin:
    x = float(line.strip())
    print(struct.unpack('<Q', struct.pack('<d', x))[0], int(math.isinf(x)))
)", input);
  ASSERT_TRUE(out);
  const auto lines = testing_oracle::Lines(*out);
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    double value = 0;
    const bool ok = ParseDouble(texts[i], &value);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const size_t space = lines[i].find(' ');
    // Comparing bits instead of values also tells -0 from 0. The parse must succeed exactly when
    // Python's result is finite.
    EXPECT_EQ(std::to_string(bits), lines[i].substr(0, space)) << texts[i];
    EXPECT_EQ(ok, lines[i].substr(space + 1) == "0") << texts[i];
  }
}

TEST(NumberConversionsTest, HexBytes) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0x10};
  EXPECT_EQ(BytesToHexLower(bytes), "00ab7f10");
  EXPECT_EQ(BytesToHexUpper(bytes), "00AB7F10");
  EXPECT_EQ(BytesToHexLower({}), "");

  uint8_t out[2] = {1, 1};
  EXPECT_TRUE(HexToBytes("a0FF", out));
  EXPECT_EQ(out[0], 0xA0);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_FALSE(HexToBytes("abc", out));
  EXPECT_FALSE(HexToBytes("a0", out));      // Wrong size for the output.
  EXPECT_FALSE(HexToBytes("a0ffee", out));  // Wrong size for the output.
  // Empty text fails even though its length matches the empty output.
  EXPECT_FALSE(HexToBytes("", std::span<uint8_t>()));
  EXPECT_FALSE(HexToBytes("zz00", out));
  // Pairs before the bad one stay written.
  EXPECT_FALSE(HexToBytes("12zz", out));
  EXPECT_EQ(out[0], 0x12);

  // Every byte value makes the round trip in both letter cases. `back` is sized beforehand because
  // HexToBytes fills a given span and does not grow it.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> back(256);
  EXPECT_TRUE(HexToBytes(BytesToHexUpper(all), back));
  EXPECT_EQ(back, all);
  EXPECT_TRUE(HexToBytes(BytesToHexLower(all), back));
  EXPECT_EQ(back, all);
}

TEST(NumberConversionsTest, HexDigitValue) {
  const std::string digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), i);
    // toupper leaves 0 to 9 unchanged, so this line adds only the letters A to F.
    EXPECT_EQ(HexDigitValue(static_cast<char>(std::toupper(digits[i]))), i);
  }
}

}  // namespace
}  // namespace base
