/*
 * Checks the percent-escaping and unescaping functions with fixed examples, and compares some of
 * them with Python's urllib.parse on seeded random bytes. The random tests build all inputs first,
 * send them to Python as one line of hex each, and then compare output line i with input i. Hex
 * keeps newlines, spaces and non-ASCII bytes in the inputs from upsetting that framing. The class
 * and code point tests build single escapes instead and take a changed result to mean that the
 * escape was decoded. No state is shared between tests, so they can run in any order.
 */
#include "base/strings/escape.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Lacks Spaces and PlusAsSpace, so UnescapeUrlComponent must leave "%20" alone under it.
constexpr auto kRules12 = UnescapeRules::Slashes | UnescapeRules::OtherSpecials;
// With Spaces and PlusAsSpace added as well, an escape that survives in the code point tests does
// so because of its code point, not because one of these flags was left out.
constexpr auto kRules30 = UnescapeRules::Spaces | UnescapeRules::Slashes |
                          UnescapeRules::OtherSpecials |
                          UnescapeRules::PlusAsSpace;

// Lowercase, two digits per byte, because the results are compared as text with what Python's
// bytes.hex() prints.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Reading as unsigned char matters from 0x80 up: where char is signed, 0xE9 would be negative
  // and `c >> 4` would index before the start of kDigits.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// "%XX" for one byte.
std::string Escaped(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The braces select the initializer-list constructor, so the three characters become the whole
  // string: 0x2F gives "%2F".
  return {'%', kDigits[byte >> 4], kDigits[byte & 15]};
}

// "%XX" escapes of the UTF-8 bytes of `code_point`.
std::string EscapedCodePoint(int32_t code_point) {
  std::string utf8;
  AppendUtf8CodePoint(code_point, &utf8);
  std::string escaped;
  // U+00E9 is C3 A9 in UTF-8 and so gives "%C3%A9".
  for (unsigned char byte : utf8) escaped += Escaped(byte);
  return escaped;
}

TEST(PercentEscapeTest, Escapers) {
  EXPECT_EQ(EscapeAllExceptUnreserved("a b/~"), "a%20b%2F~");
  // A lone 0xE9 is not valid UTF-8, yet it is escaped like any other byte: the input is treated as
  // bytes, not as characters.
  EXPECT_EQ(EscapeAllExceptUnreserved("\xE9"), "%E9");
  EXPECT_EQ(EscapeAllExceptUnreserved("%41-._"), "%2541-._");
  EXPECT_EQ(EscapeQueryValue("a b&c", true), "a+b%26c");
  EXPECT_EQ(EscapeQueryValue("a b&c", false), "a%20b%26c");
  // With spaces written as '+', a literal '+' has to become "%2B", or the two could not be told
  // apart when decoding.
  EXPECT_EQ(EscapeQueryValue("!'()*+", true), "!'()*%2B");
  // Marks the boundary: 0x7F is still ASCII and stays raw, 0x80 is the first byte to be escaped.
  EXPECT_EQ(EscapeNonAsciiAndPercent("a b%\x7F\x80\xFF"), "a b%25\x7F%80%FF");
  // Here '%' passes through, so the existing "%41" is not escaped a second time.
  EXPECT_EQ(EscapeNonAscii("a b%41\xC3\xA9"), "a b%41%C3%A9");
  // The explicit length is needed because a string_view made from the bare literal would stop at
  // the NUL and be empty.
  EXPECT_EQ(EscapeNonAscii(std::string_view("\0", 1)),
            std::string_view("\0", 1));
}

TEST(PercentEscapeTest, OutsideReservedKeepsExistingEscapes) {
  // "%41" is a complete escape and is kept; "%4" lacks a digit, so its '%' counts as plain text
  // and becomes "%25".
  EXPECT_EQ(EscapeOutsideReservedKeepingEscapes("%41%4"), "%41%254");
  EXPECT_EQ(EscapeOutsideReservedKeepingEscapes("[a]{b}"), "[a]%7Bb%7D");
  EXPECT_EQ(EscapeOutsideReservedKeepingEscapes("%zz%a"), "%25zz%25a");
  EXPECT_EQ(EscapeOutsideReservedKeepingEscapes("a b\"<>\\^`|\x7F\x01/?#&=+"),
            "a%20b%22%3C%3E%5C%5E%60%7C%7F%01/?#&=+");
}

TEST(PercentEscapeTest, CustomSet) {
  ByteSet set;
  set.AddAll("ab");
  // With both flags on, the space turns into '+' and "%62" is kept. With both off, as in the next
  // check, '%' still passes through because it is not in the set.
  EXPECT_EQ(PercentEscape("abc a%62", set, true, true), "%61%62c+%61%62");
  EXPECT_EQ(PercentEscape("a%62", set, false, false), "%61%62");
}

// Where the escapers coincide with Python's urllib.parse.quote, compare them
// on random bytes.
TEST(PercentEscapeTest, AgreesWithPythonQuote) {
  // The fixed seed, with mt19937's sequence laid down by the C++ standard, makes a failing input
  // come back on the next run.
  std::mt19937 random(3986);
  std::vector<std::string> inputs;
  std::string oracle_input;
  for (int i = 0; i < 200; ++i) {
    std::string bytes;
    constexpr std::string_view kPool = " %+!'()*~-._/AZaz09\xC3\xA9";
    for (int n = random() % 12; n > 0; --n) {
      // An odd draw takes any byte value, an even one a character from kPool. Uniform bytes alone
      // would seldom hit the few punctuation marks on which the escapers differ.
      bytes += random() % 2 ? static_cast<char>(random() & 0xFF)
                            : kPool[random() % kPool.size()];
    }
    inputs.push_back(bytes);
    oracle_input += Hex(bytes) + "\n";
  }
  // The columns must keep the order of the concatenation below. The last two are printed as hex
  // because those escapers let raw newlines and other controls through, which would split a line.
  // An empty input still yields a line of four spaces, the separators between five empty columns.
  const auto output = testing_oracle::RunPython(R"(
import sys
from urllib.parse import quote, quote_plus
ascii = bytes(range(128))
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    print(quote(data, safe=''), quote_plus(data, safe="!'()*"),
          quote(data, safe="!'()*"),
          quote(data, safe=ascii.replace(b'%', b'')).encode().hex(),
          quote(data, safe=ascii).encode().hex())
)",
                                                oracle_input);
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  // Stops the test before lines[i] could run past the end when Python printed too few lines.
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string_view text = inputs[i];
    EXPECT_EQ(EscapeAllExceptUnreserved(text) + " " +
                  EscapeQueryValue(text, true) + " " +
                  EscapeQueryValue(text, false) + " " +
                  Hex(EscapeNonAsciiAndPercent(text)) + " " +
                  Hex(EscapeNonAscii(text)),
              lines[i])
        << Hex(text);
  }
}

TEST(ReadEscapedByteTest, NeedsPercentAndTwoHexDigits) {
  unsigned char value = 0;
  EXPECT_TRUE(ReadEscapedByte("x%4a", 1, &value));
  EXPECT_EQ(value, 0x4A);
  EXPECT_TRUE(ReadEscapedByte("%Ff", 0, &value));
  EXPECT_EQ(value, 0xFF);
  // A marker value: the final check that it is still 7 shows that none of the failing calls wrote
  // to the output.
  value = 7;
  EXPECT_FALSE(ReadEscapedByte("%4", 0, &value));
  EXPECT_FALSE(ReadEscapedByte("%4g", 0, &value));
  EXPECT_FALSE(ReadEscapedByte("x%41", 0, &value));
  EXPECT_FALSE(ReadEscapedByte("%41", 1, &value));
  // An index beyond the end of the text has to report false, just like a malformed escape.
  EXPECT_FALSE(ReadEscapedByte("%41", 5, &value));
  EXPECT_EQ(value, 7);
}

TEST(UnescapeUrlComponentTest, Rules) {
  EXPECT_EQ(UnescapeUrlComponent("%41%2F%20%2E", kRules12), "A/%20.");
  EXPECT_EQ(UnescapeUrlComponent("%41%2F%20%2E+", kRules30), "A/ . ");
  // Under None even a letter such as "%41" stays escaped, which Basic would decode.
  EXPECT_EQ(UnescapeUrlComponent("%41+%20", UnescapeRules::None), "%41+%20");
  EXPECT_EQ(UnescapeUrlComponent("%2e%5C%5c%2B+", UnescapeRules::Basic),
            "%2e%5C%5c%2B+");
  // Backslashes decode from either case of hex digit, while "%2e" keeps its lowercase 'e': an
  // escape left in place is not rewritten.
  EXPECT_EQ(UnescapeUrlComponent("%2e%5C%5c%2B+", UnescapeRules::Slashes),
            "%2e\\\\%2B+");
}

// Which escaped ASCII characters each rule set decodes.
TEST(UnescapeUrlComponentTest, AsciiClasses) {
  // What each rule set in the table decodes. '.' is missing because it needs OtherSpecials.
  const std::string kAlways =
      "\"-0123456789<>ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
  std::string printable;  // 0x21 to 0x7F.
  // Starts after the space, which depends on Spaces and is added per case below. It includes 0x7F,
  // which OtherSpecials decodes although the controls below 0x20 stay escaped.
  for (int c = 0x21; c <= 0x7F; ++c) printable += static_cast<char>(c);
  std::string printable_except_slashes = printable;
  std::erase_if(printable_except_slashes,
                [](char c) { return c == '/' || c == '\\'; });
  const struct {
    UnescapeRules::Type rules;
    std::string decoded;
  } kCases[] = {
      {UnescapeRules::Basic, kAlways},
      {UnescapeRules::PlusAsSpace, kAlways},
      {UnescapeRules::Spaces, " " + kAlways},
      {UnescapeRules::Slashes, kAlways + "/\\"},
      {UnescapeRules::OtherSpecials, printable_except_slashes},
      {kRules12, printable},
      {kRules30, " " + printable},
  };
  for (const auto& c : kCases) {
    std::string decoded;
    for (int byte = 0; byte < 0x80; ++byte) {
      const std::string input = Escaped(static_cast<unsigned char>(byte));
      const std::string result = UnescapeUrlComponent(input, c.rules);
      // A decoded byte is one character and the input is three, so "unchanged" can only mean "not
      // decoded".
      if (result != input) {
        ASSERT_EQ(result, std::string(1, static_cast<char>(byte)));
        decoded += result;
      }
    }
    std::string expected = c.decoded;
    // `decoded` grows in ascending byte order, whereas the table appends extras at the end, as in
    // kAlways + "/\\"; sorting makes the two comparable.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(decoded, expected) << c.rules;
  }
}

TEST(UnescapeUrlComponentTest, Utf8Sequences) {
  // A well-formed sequence is decoded or kept as a whole: "%E2%80%8B" keeps all three escapes.
  // Escapes that form no valid UTF-8 decode byte by byte, as "%E2%82" does. The expected "\xC3"
  // "A" is split into two literals because 'A' is a hex digit and would otherwise be read as part
  // of the \x escape.
  const struct {
    std::string_view input;
    std::string_view output;
  } kCases[] = {
      {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9x", "\xC3\xA9x"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%E2%80%8B", "%E2%80%8B"},            // U+200B ZERO WIDTH SPACE.
      {"%F0%9F%94%91", "\xF0\x9F\x94\x91"},  // U+1F511 is decoded,
      {"%F0%9F%94%92", "%F0%9F%94%92"},      // U+1F512 is not.
      {"%FF", "\xFF"},
      {"%80%C1%F5", "\x80\xC1\xF5"},
      {"%C3%41",
       "\xC3"
       "A"},
      {"%E2%82", "\xE2\x82"},
      {"%ED%A0%80", "\xED\xA0\x80"},  // A surrogate is three raw bytes.
      {"%C3%A9%A9", "\xC3\xA9\xA9"},
      {"%C3%A9%E2%80%8B%41", "\xC3\xA9%E2%80%8BA"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%00", "%00"},
      {"%0A%1f", "%0A%1f"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UnescapeUrlComponent(c.input, kRules30), c.output) << c.input;
  }
  // Control characters stay escaped under every rule set.
  for (uint32_t rules = 1; rules < 32; ++rules) {
    // The loop runs through every non-empty combination of the low five bits; 3, for instance,
    // sets two flags at once.
    const auto typed = static_cast<UnescapeRules::Type>(rules);
    EXPECT_EQ(UnescapeUrlComponent("%00%0A%1F", typed), "%00%0A%1F");
  }
}

// Each range of code points that are never decoded, with its neighbours,
// which are.
TEST(UnescapeUrlComponentTest, NeverDecodedCodePoints) {
  // Both ends are inclusive, so a single code point appears as a pair of equal values.
  const std::pair<int32_t, int32_t> kRanges[] = {
      {0x0085, 0x0085},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},
      {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},
      {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
      {0x180B, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},
      {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0x1F50F, 0x1F510}, {0x1F512, 0x1F513},
      {0xE0000, 0xE0FFF},
  };
  // Reports whether the escapes of one code point were decoded. A changed result must also be
  // exactly its UTF-8 bytes, so a sequence decoded only in part is reported as a failure instead
  // of passing as decoded.
  auto decoded = [](int32_t code_point) {
    const std::string escaped = EscapedCodePoint(code_point);
    const std::string result = UnescapeUrlComponent(escaped, kRules30);
    if (result == escaped) return false;
    std::string utf8;
    AppendUtf8CodePoint(code_point, &utf8);
    // Has to be EXPECT: a failing ASSERT returns without a value, which a lambda returning bool
    // does not allow.
    EXPECT_EQ(result, utf8) << std::hex << code_point;
    return true;
  };
  for (const auto& [first, last] : kRanges) {
    // Samples the ends and the middle rather than the whole range: 0x0600 to 0x0605 tests 0x0600,
    // 0x0602 and 0x0605.
    for (int32_t c : {first, (first + last) / 2, last})
      EXPECT_FALSE(decoded(c)) << std::hex << c;
  }
  // Values such as 0x84 and 0x86 enclose a range from both sides, so a range widened by one fails
  // here. Noncharacters like 0xFFFF and the last code point, 0x10FFFF, are decoded too.
  for (int32_t c :
       {0x80,    0x84,    0x86,    0x9F,    0xA1,    0xAC,    0xAE,
        0x5FF,   0x606,   0x1FFF,  0x2010,  0x2027,  0x2030,  0x205E,
        0x2070,  0xFDD0,  0xFEFE,  0xFF00,  0xFFEF,  0xFFFC,  0xFFFF,
        0x1F50E, 0x1F511, 0x1F514, 0xDFFFF, 0xE1000, 0x10FFFF}) {
    EXPECT_TRUE(decoded(c)) << std::hex << c;
  }
}

TEST(UnescapeAllBytesTest, DecodesEveryEscape) {
  // Even with None, "%2F" and "%00" are decoded. The expected view needs its length of 4 to
  // include the NUL.
  EXPECT_EQ(UnescapeAllBytes("a%2Fb%00", UnescapeRules::None),
            std::string_view("a/b\0", 4));
  EXPECT_EQ(UnescapeAllBytes("a+b", UnescapeRules::PlusAsSpace), "a b");
  EXPECT_EQ(UnescapeAllBytes("a+b", kRules12), "a+b");
  // The '+' from "%2B" survives while the raw '+' becomes a space, so the replacement must look at
  // the input, not at decoded output.
  EXPECT_EQ(UnescapeAllBytes("%2B+%zz%4", UnescapeRules::PlusAsSpace),
            "+ %zz%4");
  // The zero-width space that UnescapeUrlComponent keeps escaped is decoded here.
  EXPECT_EQ(UnescapeAllBytes("%E2%80%8B%ff", UnescapeRules::None),
            "\xE2\x80\x8B\xFF");
}

TEST(UnescapeAllBytesTest, AgreesWithPythonUnquote) {
  std::mt19937 random(3987);
  std::vector<std::string> inputs;
  std::string oracle_input;
  for (int i = 0; i < 200; ++i) {
    std::string text;
    // '%' is listed three times to make escapes frequent, and 'g' and 'z' are no hex digits, so
    // many of the escapes are malformed.
    constexpr std::string_view kPool = "%%%+0123456789aAfFgz\x80 ";
    for (int n = random() % 16; n > 0; --n)
      text += kPool[random() % kPool.size()];
    inputs.push_back(text);
    oracle_input += Hex(text) + "\n";
  }
  // The second column replaces '+' before unquoting; doing it afterwards would also turn the '+'
  // from "%2B" into a space.
  const auto output = testing_oracle::RunPython(R"(
import sys
from urllib.parse import unquote_to_bytes
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    print(unquote_to_bytes(data).hex(),
          unquote_to_bytes(data.replace(b'+', b' ')).hex())
)",
                                                oracle_input);
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(Hex(UnescapeAllBytes(inputs[i], UnescapeRules::None)) + " " +
                  Hex(UnescapeAllBytes(inputs[i], UnescapeRules::PlusAsSpace)),
              lines[i])
        << inputs[i];
  }
}

TEST(UnescapeAllBytesSafelyTest, RefusesEscapedControlsAndSeparators) {
  // Starts non-empty so that the check after the refused call shows the output being cleared, not
  // just left untouched.
  std::string output = "stale";
  EXPECT_FALSE(UnescapeAllBytesSafely("a%0Db", false, &output));
  EXPECT_EQ(output, "");
  EXPECT_FALSE(UnescapeAllBytesSafely("%1f", false, &output));

  EXPECT_TRUE(UnescapeAllBytesSafely("a%2Fb+%5C", false, &output));
  EXPECT_EQ(output, "a/b+\\");
  // The same "%2F" that was decoded with false is refused with true, and the output is cleared
  // again.
  EXPECT_FALSE(UnescapeAllBytesSafely("a%2Fb", true, &output));
  EXPECT_EQ(output, "");
  EXPECT_FALSE(UnescapeAllBytesSafely("%5c", true, &output));

  // Raw controls are not escapes, and neither is a '%' without two digits.
  EXPECT_TRUE(UnescapeAllBytesSafely("\n%0%7F%20", true, &output));
  // "%7F" is not among the refused controls and is decoded, as is "%20".
  EXPECT_EQ(output, "\n%0\x7F ");
}

TEST(ContainsEscapedByteInSetTest, WalksOverWholeEscapes) {
  ByteSet set;
  set.Add('A');
  EXPECT_TRUE(ContainsEscapedByteInSet("x%41", set));
  // "%25" is passed over as one unit, which leaves "41" as plain text; the match comes from the
  // second escape.
  EXPECT_TRUE(ContainsEscapedByteInSet("%2541%41", set));
  // The raw 'A' at the front does not count either, since only escaped bytes are looked up.
  EXPECT_FALSE(ContainsEscapedByteInSet("A%2541", set));  // "%25" then "41".
  EXPECT_FALSE(ContainsEscapedByteInSet("%4", set));
  EXPECT_FALSE(ContainsEscapedByteInSet("", set));
}

}  // namespace
}  // namespace base
