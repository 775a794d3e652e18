/*
 * Tests the base64 encoders and decoders in two ways: tables of known answers, and seeded random
 * inputs whose results are compared with Python's base64 module or node's atob(). The comparison
 * tests send one hex line per input and read back one answer line, so index i must name the same
 * case on both sides. Hex keeps newlines and NUL bytes in an input from breaking that exchange.
 * The fixed seeds make each run generate the same cases.
 */
#include "base/base64.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps both table indexes within 0 to 15: 0xFB gives 15 and 11, so "fb". As a
  // signed char the same byte would be -5, and -5 >> 4 is a negative index.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// `pool` must not be empty, since its size is the divisor. A character listed more than once is
// drawn more often, which raises the share of '=' in the callers' texts.
std::string RandomText(std::mt19937& random, std::string_view pool,
                       size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += pool[random() % pool.size()];
  return text;
}

std::string RandomBytes(std::mt19937& random, size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i)
    bytes += static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST(Base64EncodeTest, StandardVectors) {
  // The last row reaches the two alphabet-specific characters: FB FF 00 splits into the six-bit
  // values 62, 63, 60 and 0, which are '+', '/', '8' and 'A'. Its explicit length keeps the
  // trailing NUL, which a plain literal conversion would cut off.
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : kCases) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    // The vector selects the span overload, which must agree with the string_view one.
    const std::vector<uint8_t> vector(bytes.begin(), bytes.end());
    EXPECT_EQ(EncodeBase64(vector), text);
  }
}

TEST(Base64EncodeTest, AppendKeepsExistingText) {
  std::string text = "data:";
  AppendBase64(std::string_view("fo"), &text);
  EXPECT_EQ(text, "data:Zm8=");
}

TEST(Base64EncodeTest, EveryEncodingQueriesTheFeature) {
  EXPECT_STREQ(kSimdutfBase64Encode.name, "SimdutfBase64Encode");
  EXPECT_FALSE(IsFeatureEnabled(kSimdutfBase64Encode));
  EncodeBase64(std::string_view("x"));
  EXPECT_TRUE(kSimdutfBase64Encode.bookkeeping.load() &
              Feature::kFirstQueryRecorded);
}

TEST(Base64EncodeTest, AgreesWithPython) {
  std::mt19937 random(4648);
  std::vector<std::string> inputs;
  std::string oracle_input;
  // Lengths 0 to 63 cover each remainder modulo 3 many times, so endings with no, one and two '='
  // all occur.
  for (size_t length = 0; length < 64; ++length) {
    inputs.push_back(RandomBytes(random, length));
    oracle_input += Hex(inputs.back()) + "\n";
  }
  const auto output = testing_oracle::RunPython(R"(
import base64, sys
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    print(base64.b64encode(data).decode(),
          base64.urlsafe_b64encode(data).decode())
)",
                                                oracle_input);
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string url;
    EncodeBase64Url(inputs[i], Base64UrlEncodePolicy::kIncludePadding, &url);
    // Python's print puts one space between its two values, hence the joined form. For the empty
    // input both sides are a single space.
    EXPECT_EQ(EncodeBase64(inputs[i]) + " " + url, lines[i]) << i;
  }
}

struct DecodeCase {
  std::string_view input;
  std::optional<std::string_view> decoded;
};

// The marker text serves both outcomes: a refused input must leave it in place, and an accepted
// one must replace it, even when the decoded text is empty.
void ExpectDecodes(const std::vector<DecodeCase>& cases,
                   Base64DecodePolicy policy) {
  for (const DecodeCase& c : cases) {
    std::string output = "untouched";
    const bool ok = DecodeBase64(c.input, &output, policy);
    if (c.decoded) {
      EXPECT_TRUE(ok) << "'" << c.input << "'";
      EXPECT_EQ(output, *c.decoded) << "'" << c.input << "'";
    } else {
      EXPECT_FALSE(ok) << "'" << c.input << "'";
      EXPECT_EQ(output, "untouched") << "'" << c.input << "'";
    }
  }
}

TEST(Base64DecodeTest, Strict) {
  // In "Zh==" the values 25 and 33 are 011001 and 100001; the first eight bits, 01100110, are 'f'
  // and the last four are dropped. "Z===" has a valid length but three '='.
  ExpectDecodes(
      {
          {"", ""},
          {"Zg==", "f"},
          {"Zm8=", "fo"},
          {"Zm9v", "foo"},
          {"Zm9vYmFy", "foobar"},
          {"Zh==", "f"},  // Leftover bits are ignored.
          {"+/8A", std::string_view("\xFB\xFF\x00", 3)},
          {"Zg", std::nullopt},
          {"Zg=", std::nullopt},
          {"Z===", std::nullopt},
          {"====", std::nullopt},
          {"Zg==Zg==", std::nullopt},
          {"Zm9v Zm9v", std::nullopt},
          {"Zm9v\n", std::nullopt},
          {"-_8A", std::nullopt},
          {"Zm9v=", std::nullopt},
      },
      Base64DecodePolicy::kStrict);
}

TEST(Base64DecodeTest, Forgiving) {
  // Whitespace goes first, so "\tZ\fg=\r=" is read as "Zg==". Padding may be left out altogether
  // but not in part: "Zg" passes and "Zg=" fails. A single character after the whole groups, as in
  // "Zm9vZ", holds six bits, too few for a byte.
  ExpectDecodes(
      {
          {"", ""},
          {"Zg", "f"},
          {"Zg==", "f"},
          {"Zm8", "fo"},
          {" Zm 9v\n", "foo"},
          {"\tZ\fg=\r=", "f"},
          {" ", ""},
          {"Z", std::nullopt},
          {"Zg=", std::nullopt},
          {"Zm9vZ", std::nullopt},
          {"Zg\v", std::nullopt},  // VT is not whitespace here.
          {"Zg==Zg==", std::nullopt},
          {"Z===", std::nullopt},
          {"Zm9v-_", std::nullopt},
      },
      Base64DecodePolicy::kForgiving);
}

TEST(Base64DecodeTest, ByteListFormIsStrict) {
  EXPECT_THAT(DecodeBase64("+/8A"), Optional(ElementsAre(0xFB, 0xFF, 0x00)));
  // Empty input succeeds with an empty vector, which is distinct from the nullopt of a failure.
  EXPECT_THAT(DecodeBase64(""), Optional(ElementsAre()));
  EXPECT_EQ(DecodeBase64("Zg"), std::nullopt);
  EXPECT_EQ(DecodeBase64(" Zg=="), std::nullopt);
}

// Python's strict decoder accepts surplus padding after a whole group
// ("Zm9v=", "AAAA===="), which the strict policy refuses, so the comparison
// is restricted to lengths that are multiples of 4 with at most two '='.
TEST(Base64DecodeTest, StrictAgreesWithPython) {
  std::mt19937 random(1);
  std::vector<std::string> inputs;
  // The count moves only when a text is kept, and its parity picks the generator, so a rejected
  // text is retried with the same generator and each one supplies 200 of the 400 cases.
  while (inputs.size() < 400) {
    std::string text;
    if (inputs.size() % 2) {
      // Valid text with a character changed now and then.
      text = EncodeBase64(RandomBytes(random, random() % 10));
      if (!text.empty() && random() % 2)
        text[random() % text.size()] = "A=-/ \n+"[random() % 7];
    } else {
      text = RandomText(random, "ABZaz09+/===-_ \n", 4 * (random() % 4));
    }
    // Both generators make lengths that are multiples of 4, and replacing a character keeps the
    // length, so it is the '=' count that rejects texts, such as "Zg==" turned into "=g==".
    if (text.size() % 4 == 0 &&
        std::count(text.begin(), text.end(), '=') <= 2) {
      inputs.push_back(text);
    }
  }
  std::string oracle_input;
  for (const std::string& input : inputs) oracle_input += Hex(input) + "\n";
  const auto output = testing_oracle::RunPython(R"(
import base64, binascii, sys
for line in sys.stdin:
    try:
        print(base64.b64decode(bytes.fromhex(line.strip()), validate=True).hex())
    except binascii.Error:
        print('error')
)",
                                                oracle_input);
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), inputs.size());
  int failures = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string decoded;
    const bool ok = DecodeBase64(inputs[i], &decoded);
    EXPECT_EQ(ok ? Hex(decoded) : "error", lines[i]) << "'" << inputs[i] << "'";
    failures += !ok;
  }
  // Guards against one-sided random input: at least 51 of the 400 cases must fail and at least 51
  // must decode.
  EXPECT_GT(failures, 50);
  EXPECT_LT(failures, 350);
}

// Forgiving decoding is the forgiving-base64 decode that browsers' atob()
// implements; node's atob() is the reference.
TEST(Base64DecodeTest, ForgivingAgreesWithAtob) {
  std::mt19937 random(2);
  std::vector<std::string> inputs;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    if (i % 2) {
      text = EncodeBase64(RandomBytes(random, random() % 10));
      if (random() % 2) {
        while (!text.empty() && text.back() == '=') text.pop_back();
      }
      // Inserts zero to two characters. The `+ 1` allows a position at the very end and keeps the
      // divisor above zero for empty text. '\v' and '=' can turn a valid text into a refused one.
      for (int n = random() % 3; n > 0; --n) {
        text.insert(random() % (text.size() + 1), 1,
                    " \t\n\f\r\v="[random() % 7]);
      }
    } else {
      text = RandomText(random, "ABZaz09+/==  \t\n\f\r\v-", random() % 12);
    }
    inputs.push_back(text);
  }
  std::string oracle_input;
  // Each line ends in a newline, so the script's split yields one empty element after the last
  // case; slice(0, -1) drops it, while the blank line of an empty input still gets its answer.
  for (const std::string& input : inputs) oracle_input += Hex(input) + "\n";
  // Python hands the cases to node and relays its answers.
  const auto output = testing_oracle::RunPython(R"(
import subprocess, sys
script = r'''
const lines = require('fs').readFileSync(0, 'latin1').split('\n');
for (const line of lines.slice(0, -1)) {
  let answer;
  try {
    answer = Buffer.from(atob(Buffer.from(line, 'hex').toString('latin1')),
                         'latin1').toString('hex');
  } catch (e) {
    answer = 'error';
  }
  console.log(answer);
}
'''
result = subprocess.run(['node', '-e', script], input=sys.stdin.buffer.read(),
                        stdout=subprocess.PIPE, check=True)
sys.stdout.write(result.stdout.decode())
)",
                                                oracle_input);
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), inputs.size());
  int failures = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string decoded;
    const bool ok =
        DecodeBase64(inputs[i], &decoded, Base64DecodePolicy::kForgiving);
    EXPECT_EQ(ok ? Hex(decoded) : "error", lines[i])
        << "'" << Hex(inputs[i]) << "'";
    failures += !ok;
  }
  EXPECT_GT(failures, 50);
  EXPECT_LT(failures, 350);
}

TEST(Base64UrlTest, Encode) {
  const std::string_view bytes("\xFB\xFF", 2);
  std::string text = "stale";
  EncodeBase64Url(bytes, Base64UrlEncodePolicy::kIncludePadding, &text);
  EXPECT_EQ(text, "-_8=");
  EncodeBase64Url(bytes, Base64UrlEncodePolicy::kOmitPadding, &text);
  EXPECT_EQ(text, "-_8");
  EncodeBase64Url(std::string_view("f"), Base64UrlEncodePolicy::kOmitPadding,
                  &text);
  EXPECT_EQ(text, "Zg");
  // A default string_view has a null data pointer and length zero; encoding it must still clear
  // the "Zg" left by the previous call.
  EncodeBase64Url(std::string_view(), Base64UrlEncodePolicy::kOmitPadding,
                  &text);
  EXPECT_EQ(text, "");
}

TEST(Base64UrlTest, DecodePolicies) {
  constexpr auto kRequire = Base64UrlDecodePolicy::kRequirePadding;
  constexpr auto kIgnore = Base64UrlDecodePolicy::kIgnorePadding;
  constexpr auto kDisallow = Base64UrlDecodePolicy::kDisallowPadding;
  const std::string kFbFf("\xFB\xFF", 2);
  // Padding that is ignored need not be complete: "Zg=" decodes under kIgnore although its length
  // is 3. An '=' with text after it, as in "Z=g=", is refused all the same.
  const struct {
    std::string_view input;
    Base64UrlDecodePolicy policy;
    std::optional<std::string> decoded;
  } kCases[] = {
      {"-_8", kRequire, std::nullopt},
      {"-_8", kIgnore, kFbFf},
      {"-_8", kDisallow, kFbFf},
      {"-_8=", kRequire, kFbFf},
      {"-_8=", kIgnore, kFbFf},
      {"-_8=", kDisallow, std::nullopt},
      {"ab+/", kRequire, std::nullopt},
      {"ab+/", kIgnore, std::nullopt},
      {"ab+/", kDisallow, std::nullopt},
      {"Zm9v", kRequire, "foo"},
      {"Zg", kIgnore, "f"},
      {"Zg=", kIgnore, "f"},
      {"Z", kIgnore, std::nullopt},
      {"", kRequire, ""},
      {"Z=g=", kIgnore, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.input << "' policy "
                                    << static_cast<int>(c.policy));
    std::string output = "untouched";
    EXPECT_EQ(DecodeBase64Url(c.input, c.policy, &output),
              c.decoded.has_value());
    EXPECT_EQ(output, c.decoded.value_or("untouched"));
    const std::optional<std::vector<uint8_t>> bytes =
        DecodeBase64Url(c.input, c.policy);
    // Stops here on a mismatch, so that `*c.decoded` below is read only when it holds a value.
    ASSERT_EQ(bytes.has_value(), c.decoded.has_value());
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.decoded);
    }
  }
}

TEST(Base64UrlTest, ToStandardPassesStandardTextThrough) {
  const std::string input = "Zm9vYg==";
  auto result =
      Base64UrlToStandard(input, Base64UrlDecodePolicy::kRequirePadding);
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(*result));
  // Equal pointers show that the text was passed through without a copy, so `input` has to outlive
  // the view.
  EXPECT_EQ(std::get<std::string_view>(*result).data(), input.data());

  // Five characters are padded to eight, so three '=' are added. The conversion does not check
  // that the text can be decoded: with one character beyond a whole group it cannot.
  result = Base64UrlToStandard("a-b_c", Base64UrlDecodePolicy::kIgnorePadding);
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<std::string>(*result), "a+b/c===");

  EXPECT_FALSE(
      Base64UrlToStandard("ab/c", Base64UrlDecodePolicy::kIgnorePadding));
}

}  // namespace
}  // namespace base
