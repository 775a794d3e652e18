/*
 * Tests the conversions in two ways: fixed cases with hand-written results, and bulk runs compared
 * with a Python decoder. In a bulk run the inputs are generated first, sent as hex lines to
 * Python, and matched to its output lines by index. Hex carries NULs, newlines and ill-formed
 * bytes through the line-based exchange and keeps failure messages readable.
 */
#include "base/strings/utf_string_conversions.h"

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using namespace std::string_literals;

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string result;
  // Reading the bytes as unsigned char keeps those from 0x80 up non-negative, so c >> 4 stays a
  // legal index into kDigits.
  for (unsigned char c : bytes) {
    result.push_back(kDigits[c >> 4]);
    result.push_back(kDigits[c & 0xF]);
  }
  return result;
}

std::string Utf16LeHex(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    // Low byte first whatever the host's byte order, to match Python's utf-16-le: U+20AC gives
    // ac20.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return Hex(bytes);
}

TEST(UtfConversionsTest, Utf8ToUtf16) {
  // The number of U+FFFD shows where a maximal part ends. ED allows only 80 to 9F as its second
  // byte, so ED A0 80 breaks into three parts, while F0 9F 98 is a correct start of a longer
  // sequence and counts once. The s suffix keeps the text after an embedded NUL, and splitting a
  // literal before b stops the hex escape from absorbing it.
  struct Case {
    std::string utf8;
    std::u16string utf16;
    bool ok;
  } cases[] = {
      {"", u"", true},
      {"plain ascii\0z"s, u"plain ascii\0z"s, true},
      {"a\xE2\x82" "b", u"a\uFFFDb", false},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},  // Encoded surrogate.
      {"\xEF\xBF\xBF", u"\uFFFF", true},               // Noncharacter.
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
      {"\xC0\x80", u"\uFFFD\uFFFD", false},            // Overlong NUL.
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // > U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD", false},  // Truncated: one maximal part.
      {"\xE2\x82\xAC\xC3\xA9", u"\u20AC\u00E9", true},
  };
  for (const Case& c : cases) {
    std::u16string output = u"stale";
    EXPECT_EQ(ConvertUtf8ToUtf16(c.utf8, &output), c.ok) << Hex(c.utf8);
    EXPECT_EQ(output, c.utf16) << Hex(c.utf8);
    EXPECT_EQ(ConvertUtf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(UtfConversionsTest, Utf16ToUtf8) {
  std::string output;
  EXPECT_FALSE(ConvertUtf16ToUtf8(u"\xD800", &output));
  EXPECT_EQ(output, "\xEF\xBF\xBD");
  // A trail surrogate before a lead is not a pair, so the two are replaced separately.
  EXPECT_FALSE(ConvertUtf16ToUtf8(u"\xDC00\xD800", &output));
  EXPECT_EQ(output, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(ConvertUtf16ToUtf8(u"\xD800z", &output));
  EXPECT_EQ(output, "\xEF\xBF\xBDz");
  EXPECT_TRUE(ConvertUtf16ToUtf8(u"\xD83D\xDE00\u00E9", &output));
  EXPECT_EQ(output, "\xF0\x9F\x98\x80\xC3\xA9");
  // U+0800 is the first code point to need three bytes and U+07FF the last to fit in two.
  EXPECT_EQ(ConvertUtf16ToUtf8(u"a\u0800\u07FF"), "a\xE0\xA0\x80\xDF\xBF");
}

TEST(UtfConversionsTest, WideConversions) {
  std::string utf8;
  // The three rejected values are one past the highest code point, a surrogate, and a value that
  // is negative where wchar_t is signed.
  EXPECT_FALSE(ConvertWideToUtf8(std::wstring(1, wchar_t(0x110000)), &utf8));
  EXPECT_EQ(utf8, "\xEF\xBF\xBD");
  EXPECT_FALSE(ConvertWideToUtf8(std::wstring(1, wchar_t(0xDFFF)), &utf8));
  EXPECT_EQ(utf8, "\xEF\xBF\xBD");
  EXPECT_FALSE(ConvertWideToUtf8(std::wstring(1, wchar_t(-1)), &utf8));
  EXPECT_EQ(utf8, "\xEF\xBF\xBD");

  // Covers UTF-8 lengths one to four and both UTF-16 forms, ending at the highest code point.
  const std::wstring wide = L"a\u00E9\u20AC\U0001F600\U0010FFFF";
  const std::string expected_utf8 =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::u16string expected_utf16 = u"a\u00E9\u20AC\U0001F600\U0010FFFF";
  EXPECT_EQ(ConvertWideToUtf8(wide), expected_utf8);
  EXPECT_EQ(ConvertWideToUtf16(wide), expected_utf16);
  EXPECT_EQ(ConvertUtf8ToWide(expected_utf8), wide);
  EXPECT_EQ(ConvertUtf16ToWide(expected_utf16), wide);

  std::wstring output;
  EXPECT_FALSE(ConvertUtf8ToWide("\xFFx", &output));
  EXPECT_EQ(output, L"\uFFFDx");
  EXPECT_FALSE(ConvertUtf16ToWide(u"x\xDBFF", &output));
  EXPECT_EQ(output, L"x\uFFFD");
  std::u16string utf16;
  EXPECT_FALSE(ConvertWideToUtf16(std::wstring(1, wchar_t(0xD800)), &utf16));
  EXPECT_EQ(utf16, u"\uFFFD");
}

// Byte strings built to hit every row of the well-formed sequence table and
// its borders, plus random ones, compared with python3's 'replace' decoding,
// which substitutes maximal subparts the same way.
std::vector<std::string> TrickyUtf8Inputs() {
  std::vector<std::string> inputs = {""};
  // These sit where the rule for the first byte changes: C1 is refused but C2 starts a two-byte
  // sequence, and F4 is the last lead while F5 is refused.
  const std::vector<std::string> leads = {
      "\x7F", "\x80", "\xBF", "\xC0", "\xC1", "\xC2", "\xDF", "\xE0", "\xE1",
      "\xEC", "\xED", "\xEE", "\xEF", "\xF0", "\xF1", "\xF3", "\xF4", "\xF5",
      "\xFF"};
  // Besides the ends of 80 to BF, these mark the tighter second-byte limits: A0 is the lowest
  // after E0, 9F the highest after ED, 90 the lowest after F0 and 8F the highest after F4.
  const std::vector<std::string> tails = {"\x7F", "\x80", "\x8F", "\x90",
                                          "\x9F", "\xA0", "\xBF", "\xC0"};
  for (const std::string& lead : leads) {
    inputs.push_back(lead);
    for (const std::string& t1 : tails) {
      inputs.push_back(lead + t1);
      for (const std::string& t2 : {"\x80"s, "\xBF"s, "a"s}) {
        inputs.push_back(lead + t1 + t2);
        // The extra 80 can complete a four-byte sequence, and the z added next shows whether
        // decoding resumes at the right byte.
        inputs.push_back(lead + t1 + t2 + "\x80");
        inputs.push_back(lead + t1 + t2 + "\x80" + "z");
      }
    }
  }
  // A fixed seed with plain remainders gives the same inputs on each run, so a failure can be
  // repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    const int length = static_cast<int>(rng() % 12);
    for (int j = 0; j < length; ++j) {
      // Mostly high bytes, so that sequences are frequent.
      s.push_back(static_cast<char>(rng() % 4 == 0 ? rng() % 0x80
                                                   : 0x80 + rng() % 0x80));
    }
    inputs.push_back(s);
  }
  return inputs;
}

TEST(UtfConversionsTest, Utf8DecodingMatchesPythonReplacement) {
  const std::vector<std::string> inputs = TrickyUtf8Inputs();
  std::string input;
  for (const std::string& s : inputs) input += Hex(s) + "\n";
  // Per input: the UTF-16 of the replacing decode, whether a strict decode
  // works, and whether the text also has no noncharacters.
  const auto out = testing_oracle::RunPython(R"(
import sys
def nonchar(c):
    c = ord(c)
    return 0xFDD0 <= c <= 0xFDEF or (c & 0xFFFE) == 0xFFFE
for line in sys.stdin:
    b = bytes.fromhex(line.strip())
    text = b.decode('utf-8', 'replace')
    try:
        b.decode('utf-8')
        strict = 1
    except UnicodeDecodeError:
        strict = 0
    chars = strict and not any(nonchar(c) for c in text)
    print('x' + text.encode('utf-16-le').hex(), strict, int(chars))
)", input);
  ASSERT_TRUE(out);
  const auto lines = testing_oracle::Lines(*out);
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The leading x keeps the first field non-empty for empty input; without it >> would read the
    // strict flag as the hex text.
    std::istringstream fields(lines[i]);
    std::string utf16_hex;
    int strict = 0;
    int characters = 0;
    fields >> utf16_hex >> strict >> characters;
    std::u16string utf16;
    const bool ok = ConvertUtf8ToUtf16(inputs[i], &utf16);
    EXPECT_EQ("x" + Utf16LeHex(utf16), utf16_hex) << Hex(inputs[i]);
    EXPECT_EQ(ok, strict == 1) << Hex(inputs[i]);
    EXPECT_EQ(ValidateUtf8AllowingNoncharacters(inputs[i]), strict == 1)
        << Hex(inputs[i]);
    EXPECT_EQ(ValidateUtf8(inputs[i]), characters == 1) << Hex(inputs[i]);
    // The wide path decodes the same way.
    EXPECT_EQ(ConvertWideToUtf16(ConvertUtf8ToWide(inputs[i])), utf16);
  }
}

TEST(UtfConversionsTest, Utf16DecodingMatchesPythonReplacement) {
  std::mt19937 rng(9);
  // The values sit at the edges of the surrogate blocks: D7FF and E000 lie just outside, D800 and
  // DBFF are leads, DC00 and DFFF are trails. Random strings of them mix proper pairs with lone
  // halves.
  const char16_t kUnits[] = {u'a', 0x00E9, 0xD7FF, 0xD800, 0xDBFF,
                             0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::vector<std::u16string> inputs;
  for (int i = 0; i < 1500; ++i) {
    std::u16string s;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int j = 0; j < length; ++j) s.push_back(kUnits[rng() % 9]);
    inputs.push_back(s);
  }
  std::string input;
  for (const std::u16string& s : inputs) input += Utf16LeHex(s) + "\n";
  const auto out = testing_oracle::RunPython(R"(
import sys
for line in sys.stdin:
    b = bytes.fromhex(line.strip())
    print(b.decode('utf-16-le', 'replace').encode('utf-8').hex())
)", input);
  ASSERT_TRUE(out);
  const auto lines = testing_oracle::Lines(*out);
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(Hex(ConvertUtf16ToUtf8(inputs[i])), lines[i])
        << Utf16LeHex(inputs[i]);
  }
}

TEST(UtfConversionsTest, NarrowAndStream) {
  EXPECT_EQ(NarrowAsciiUtf16(u"abc\0d"s), "abc\0d"s);
  std::ostringstream stream;
  // The returned stream takes the "!", which shows that the replaced surrogate did not put the
  // stream in a failed state.
  WriteUtf16AsUtf8(stream, u"x\u00E9\xD800") << "!";
  EXPECT_EQ(stream.str(), "x\xC3\xA9\xEF\xBF\xBD!");
}

}  // namespace
}  // namespace base
