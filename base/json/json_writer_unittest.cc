/*
 * Checks the JSON writer by comparing its exact output text, character by character, with goldens
 * or with what FormatDouble gives. Most checks go through Write, which turns the optional result
 * into one comparable string; those concerned with failure or with the output buffer call the
 * writer's functions directly. Values are built with the helpers of the values library, and deep
 * nesting comes from NestedLists. The tests share no state, so they can run in any order.
 */
#include "base/json/json_writer.h"

#include <string.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "base/strings/string_number_conversions.h"
#include "gtest/gtest.h"

namespace base {
namespace {

std::string Write(ValueRef value, int options = 0) {
  return JsonWriteToString(options, JSON_MAX_DEPTH, value).value_or("<failed>");
}

// Wraps from the inside out: the innermost list counts as level one, so the loop starts at 1 and a
// depth of 3 gives [[[]]]. Depths 0 and 1 both give one empty list.
ListValue NestedLists(size_t depth) {
  ListValue list;
  for (size_t i = 1; i < depth; ++i) {
    ListValue outer;
    outer.AppendList(std::move(list));
    list = std::move(outer);
  }
  return list;
}

TEST(JsonWriterTest, Scalars) {
  EXPECT_EQ(Write(ValueFromKind(ValueKind::kNone)), "null");
  EXPECT_EQ(Write(ValueFromBool(true)), "true");
  EXPECT_EQ(Write(ValueFromBool(false)), "false");
  EXPECT_EQ(Write(ValueFromInt(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Write(ValueFromCString("a\"b")), "\"a\\\"b\"");
}

TEST(JsonWriterTest, Doubles) {
  struct Case {
    double value;
    const char* plain;
    const char* as_ints;
  };
  // The rows sit on both sides of the layout limits. 999999999999.0 has exponent 11, so its twelve
  // digits are written out and ".0" is added; 1e12 has exponent 12 and turns to "1e+12". As an
  // integer, -0.0 loses its sign, since the cast to int64 gives 0.
  const Case cases[] = {
      {1.0, "1.0", "1"},
      {0.5, "0.5", "0.5"},
      {-0.0, "-0.0", "0"},
      {-1.5, "-1.5", "-1.5"},
      {100.0, "100.0", "100"},
      {1e-6, "0.000001", "0.000001"},
      {1e-7, "1e-7", "1e-7"},
      {999999999999.0, "999999999999.0", "999999999999"},
      {1e12, "1e+12", "1000000000000"},
      {0.1, "0.1", "0.1"},
      {1.5e300, "1.5e+300", "1.5e+300"},
      // 2^63 lies above the int64 bound; the largest double below it fits.
      {9223372036854775808.0, "9.223372036854776e+18", "9.223372036854776e+18"},
      {9223372036854774784.0, "9.223372036854775e+18", "9223372036854774784"},
      {-9223372036854775808.0, "-9.223372036854776e+18",
       "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(ValueFromDouble(c.value)), c.plain) << c.value;
    EXPECT_EQ(
        Write(ValueFromDouble(c.value), JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS),
        c.as_ints)
        << c.value;
  }
}

// Every double is written with the digits and layout of FormatDouble (plus
// the ".0" of an integral one): random bit patterns cover every exponent,
// random decimals the short texts that documents carry.
TEST(JsonWriterTest, DoublesMatchFormatDouble) {
  // The fixed seed gives the generator the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> exponent(-330, 310);
  std::uniform_int_distribution<int64_t> mantissa(-999999, 999999);
  for (int i = 0; i < 200000; ++i) {
    // Odd rounds reinterpret 64 random bits; even rounds scale a short mantissa. The power can
    // underflow to zero or overflow to infinity, and zero times infinity is NaN, hence the finite
    // check that follows.
    double value = i % 2 ? std::bit_cast<double>(random())
                         : mantissa(random) * std::pow(10.0, exponent(random));
    if (!std::isfinite(value)) continue;
    std::string expected = FormatDouble(value);
    if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
    // An assertion, so the first mismatch ends the test instead of flooding the log. The bit
    // pattern identifies the double exactly.
    ASSERT_EQ(Write(ValueFromDouble(value)), expected)
        << std::bit_cast<uint64_t>(value);
  }
  for (double value : {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                       123456789012.0, 0.000001234, 1e-6, 9.999999999999e11}) {
    std::string expected = FormatDouble(value);
    if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
    EXPECT_EQ(Write(ValueFromDouble(value)), expected);
    // Holds because the listed values are all positive: the sign is the only difference in the
    // text.
    EXPECT_EQ(Write(ValueFromDouble(-value)), "-" + expected);
  }
}

TEST(JsonWriterTest, CompactAndPrettyGoldens) {
  ListValue list;
  list.AppendBool(true);
  ListAppend(list, ValueFromKind(ValueKind::kNone));
  DictValue dict;
  // Set in the order b, a so that the goldens show the entries coming out by key.
  DictSetInt(dict, "b", 1);
  DictSetList(dict, "a", std::move(list));

  EXPECT_EQ(Write(dict), "{\"a\":[true,null],\"b\":1}");
  EXPECT_EQ(Write(dict, JSON_WRITE_PRETTY),
            "{\n"
            "   \"a\": [ true, null ],\n"
            "   \"b\": 1\n"
            "}\n");

  // Dictionaries indent by level; a dictionary inside a list takes the
  // list's depth.
  DictValue inner = DictValue().SetInt("x", 1);
  ListValue holder;
  holder.AppendDict(DictValue().SetInt("y", 2));
  DictValue outer = DictValue()
                        .SetDict("d", std::move(inner))
                        .SetList("l", std::move(holder))
                        .SetDict("e", DictValue())
                        .SetList("m", ListValue());
  // The list under "l" is written at depth 1 and hands that depth to its dictionary, so "y" is
  // indented 2 * 3 = 6 spaces and the closing brace 3. An empty list keeps both its inner spaces,
  // giving "[  ]".
  EXPECT_EQ(Write(outer, JSON_WRITE_PRETTY),
            "{\n"
            "   \"d\": {\n"
            "      \"x\": 1\n"
            "   },\n"
            "   \"e\": {\n"
            "   },\n"
            "   \"l\": [ {\n"
            "      \"y\": 2\n"
            "   } ],\n"
            "   \"m\": [  ]\n"
            "}\n");
  EXPECT_EQ(Write(outer),
            "{\"d\":{\"x\":1},\"e\":{},\"l\":[{\"y\":2}],\"m\":[]}");
  EXPECT_EQ(Write(DictValue(), JSON_WRITE_PRETTY), "{\n}\n");
  EXPECT_EQ(Write(ValueFromInt(3), JSON_WRITE_PRETTY), "3\n");
}

TEST(JsonWriterTest, Escapes) {
  struct Case {
    // A view with an explicit length, since one text contains a NUL byte that would end a C string
    // early.
    std::string_view text;
    std::string_view escaped;
  };
  // E2 82 begins a valid three-byte sequence, so the pair becomes a single U+FFFD and the "z"
  // survives. ED A0 would begin a surrogate, which UTF-8 forbids, so no prefix longer than one
  // byte is usable and the three bytes are replaced one by one.
  const Case cases[] = {
      {"</script>", "\"\\u003C/script>\""},
      {std::string_view("\x01\x1f\0", 3), "\"\\u0001\\u001F\\u0000\""},
      {"\b\t\n\f\r\"\\/", "\"\\b\\t\\n\\f\\r\\\"\\\\/\""},
      {"\x7f", "\"\x7f\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"a\xE2\x82z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonEscapeString(c.text), c.escaped) << c.text;
    EXPECT_EQ(Write(ValueFromStringView(c.text)), c.escaped);
    std::string unquoted = "pre:";
    // The prefix must survive: this overload appends, unlike the JsonWrite functions, which clear
    // their output first.
    JsonEscapeString(c.text, /*put_in_quotes=*/false, &unquoted);
    EXPECT_EQ(unquoted,
              "pre:" + std::string(c.escaped.substr(1, c.escaped.size() - 2)));
  }
  // The same inside longer text, at every alignment of the multi-byte scan
  // (sixteen bytes at a time, then eight, then one).
  for (const Case& c : cases) {
    // The filler totals 41 bytes whatever the pad, and at least one "b" follows the case, so an
    // incomplete sequence is also tried with more text behind it.
    for (size_t pad = 0; pad < 41; ++pad) {
      std::string text = std::string(pad, 'a') + std::string(c.text) +
                         std::string(41 - pad, 'b');
      std::string escaped =
          "\"" + std::string(pad, 'a') +
          std::string(c.escaped.substr(1, c.escaped.size() - 2)) +
          std::string(41 - pad, 'b') + "\"";
      EXPECT_EQ(JsonEscapeString(text), escaped) << c.text << " " << pad;
    }
  }
  // Keys are escaped the same way.
  EXPECT_EQ(Write(DictValue().SetInt("<\xFF", 1)),
            "{\"\\u003C\xEF\xBF\xBD\":1}");
}

TEST(JsonWriterTest, Blobs) {
  ListValue list;
  list.AppendInt(1);
  ListAppend(list, ValueFromBlob({1, 2}));
  list.AppendInt(2);
  EXPECT_EQ(Write(list), "<failed>");
  // The comma is tied to elements actually written, so skipping the middle one leaves no doubled
  // separator.
  EXPECT_EQ(Write(list, JSON_WRITE_OMIT_BLOBS), "[1,2]");

  DictValue dict;
  DictSet(dict, "a", ValueFromBlob({}));
  DictSetInt(dict, "b", 2);
  // The skipped entry comes first here, and no leading comma may appear before "b".
  EXPECT_EQ(Write(dict, JSON_WRITE_OMIT_BLOBS), "{\"b\":2}");
  // A failing entry leaves its key behind and the rest is still written.
  std::string output;
  EXPECT_FALSE(JsonWrite(&output, JSON_MAX_DEPTH, dict));
  EXPECT_EQ(output, "{\"a\":,\"b\":2}");

  // An omitted top-level blob succeeds with empty text, which is distinct from a failed write.
  EXPECT_EQ(Write(ValueFromBlob({1}), JSON_WRITE_OMIT_BLOBS), "");
  EXPECT_FALSE(JsonWriteToString(JSON_MAX_DEPTH, ValueFromBlob({1})));
}

TEST(JsonWriterTest, NestingLimit) {
  // A container is refused once nesting + 1 reaches the limit, so a limit of n admits n - 1
  // levels. These two lines hold only while JSON_MAX_DEPTH is 200.
  EXPECT_TRUE(JsonWriteToString(JSON_MAX_DEPTH, NestedLists(199)));
  EXPECT_FALSE(JsonWriteToString(JSON_MAX_DEPTH, NestedLists(200)));
  // With a limit of 1 even an empty list is refused, as 0 + 1 already reaches it.
  EXPECT_FALSE(JsonWriteToString(1, ListValue()));
  EXPECT_EQ(JsonWriteToString(2, NestedLists(1)), "[]");
  // The limit check ends the process, so the statement runs in a death test; the empty pattern
  // accepts any message. The cast discards the nodiscard result.
  EXPECT_DEATH(
      static_cast<void>(JsonWriteToString(JSON_MAX_DEPTH + 1, ListValue())),
      "");
}

TEST(JsonWriterTest, OutputIsReplacedAndPrettyEndsWithNewlineEvenOnFailure) {
  std::string output = "old";
  EXPECT_TRUE(JsonWrite(&output, JSON_MAX_DEPTH, ValueFromInt(1)));
  EXPECT_EQ(output, "1");
  // The blob itself writes nothing, but the old "1" has been cleared and the final newline is
  // added whatever the result.
  EXPECT_FALSE(JsonWriteWithOptions(JSON_WRITE_PRETTY, &output, JSON_MAX_DEPTH,
                                    ValueFromBlob({})));
  EXPECT_EQ(output, "\n");
}

TEST(JsonWriterTest, Int64StringValue) {
  // The lowest int64 is spelled as a subtraction because 9223372036854775808 alone does not fit
  // the type.
  Value value = Int64StringValue(-9223372036854775807 - 1);
  EXPECT_EQ(ValueGetString(value), "-9223372036854775808");
}

}  // namespace
}  // namespace base
