#include "base/json/json_reader.h"

#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/values_internal.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The compact text of what `json` reads as, or "error: <message>".
std::string ReadAs(std::string_view json, int options = JSON_READ_STRICT,
                   size_t max_depth = JSON_MAX_DEPTH) {
  JsonReadResult result = JsonReadWithError(json, options, max_depth);
  if (!result) return "error: " + result.error().message;
  return JsonWriteToString(JSON_MAX_DEPTH, result.value()).value_or("?");
}

std::string Nested(size_t depth, std::string_view open,
                   std::string_view close) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonReaderTest, NumberKinds) {
  JsonReadResult result = JsonReadWithError(
      "[1, 2.0, -0, 2147483648, -2147483648, 1e2, -2147483649]",
      JSON_READ_STRICT, JSON_MAX_DEPTH);
  ASSERT_TRUE(result);
  const ListValue& list = ValueGetList(result.value());
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(ValueGetIfInt(ListAt(list, 0)), 1);
  EXPECT_EQ(ListAt(list, 1).kind(), ValueKind::kDouble);
  EXPECT_EQ(ValueGetDouble(ListAt(list, 1)), 2.0);
  EXPECT_EQ(ListAt(list, 2).kind(), ValueKind::kDouble);
  EXPECT_TRUE(std::signbit(ValueGetDouble(ListAt(list, 2))));
  EXPECT_EQ(ListAt(list, 3).kind(), ValueKind::kDouble);
  EXPECT_EQ(ValueGetDouble(ListAt(list, 3)), 2147483648.0);
  EXPECT_EQ(ValueGetIfInt(ListAt(list, 4)), -2147483648);
  EXPECT_EQ(ListAt(list, 5).kind(), ValueKind::kDouble);
  EXPECT_EQ(ListAt(list, 6).kind(), ValueKind::kDouble);
}

TEST(JsonReaderTest, DoublesAreNearest) {
  EXPECT_EQ(ReadAs("[0.1, 1e-400, 123456789012345678901234567890, 5e-324]"),
            "[0.1,0.0,1.2345678901234568e+29,5e-324]");
  EXPECT_EQ(ReadAs("1.7976931348623157e308"), "1.7976931348623157e+308");
}

TEST(JsonReaderTest, OverflowingNumbersAreErrorsNotZero) {
  EXPECT_EQ(ReadAs("1e400"), "error: number out of range at line 1 column 1");
  EXPECT_EQ(ReadAs("[0, -1e400]"),
            "error: number out of range at line 1 column 5");
  EXPECT_EQ(ReadAs("[1" + std::string(400, '0') + "]"),
            "error: number out of range at line 1 column 2");
}

TEST(JsonReaderTest, Values) {
  EXPECT_EQ(ReadAs(" { \"b\" : [true, false, null], \"a\": \"x\" } "),
            "{\"a\":\"x\",\"b\":[true,false,null]}");
  EXPECT_EQ(ReadAs("{\"a\": 1, \"a\": 2}"), "{\"a\":2}");
  EXPECT_EQ(ReadAs("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\""),
            "\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(ReadAs("\"\\u0000\""), "\"\\u0000\"");
  EXPECT_EQ(ReadAs("\"\xEF\xBF\xBF \xF4\x8F\xBF\xBF\""),
            "\"\xEF\xBF\xBF \xF4\x8F\xBF\xBF\"");
  EXPECT_EQ(ReadAs("[[], {}, [[]]]"), "[[],{},[[]]]");
}

TEST(JsonReaderTest, ByteOrderMark) {
  EXPECT_EQ(ReadAs("\xEF\xBB\xBF[]"), "[]");
  EXPECT_EQ(ReadAs("\xEF\xBB\xBF"),
            "error: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(ReadAs("\xEF\xBB\xBF"
                   "[1,]"),
            "error: trailing comma at line 1 column 4");
}

// Every message of the parser, with the construct that produces it and the
// position reported.
TEST(JsonReaderTest, ErrorMessages) {
  struct Case {
    std::string_view json;
    int options;
    std::string_view message;
    size_t max_depth = JSON_MAX_DEPTH;
  };
  const Case cases[] = {
      {"", 0, "EOF while parsing a value at line 1 column 0"},
      {"  \n ", 0, "EOF while parsing a value at line 2 column 1"},
      {"[1, /* x", JSON_READ_COMMENTS,
       "EOF while parsing a block comment at line 1 column 8"},
      {"[1, 2", 0, "EOF while parsing a list at line 1 column 5"},
      {"[", 0, "EOF while parsing a list at line 1 column 1"},
      {"{\"a\": 1", 0, "EOF while parsing an object at line 1 column 7"},
      {"{\"a\"", 0, "EOF while parsing an object at line 1 column 4"},
      {"{", 0, "EOF while parsing an object at line 1 column 1"},
      {"\"abc", 0, "EOF while parsing a string at line 1 column 4"},
      {"\"\\", 0, "EOF while parsing a string at line 1 column 2"},
      {"[1,", 0, "EOF while parsing a value at line 1 column 3"},
      {"-", 0, "EOF while parsing a value at line 1 column 1"},
      {"1.", 0, "EOF while parsing a value at line 1 column 2"},
      {"1e+", 0, "EOF while parsing a value at line 1 column 3"},
      {"tru", 0, "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", 0, "expected `:` at line 1 column 6"},
      {"[1 / 2]", JSON_READ_COMMENTS,
       "expected `/` or `*` after `/` at line 1 column 5"},
      {"[1 2]", 0, "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\"}", 0, "expected `,` or `}` at line 1 column 9"},
      {"[trux]", 0, "expected ident at line 1 column 5"},
      {"nul", 0, "EOF while parsing a value at line 1 column 3"},
      {"[NaN]", 0, "expected value at line 1 column 2"},
      {"[+1]", 0, "expected value at line 1 column 2"},
      {"[.5]", 0, "expected value at line 1 column 2"},
      {"[1,,2]", JSON_READ_TRAILING_COMMAS,
       "expected value at line 1 column 4"},
      {"[,]", JSON_READ_TRAILING_COMMAS, "expected value at line 1 column 2"},
      {"[1] // c", 0, "trailing characters at line 1 column 5"},
      {"\"\\q\"", 0, "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", 0, "invalid escape at line 1 column 6"},
      {"[01]", 0, "invalid number at line 1 column 3"},
      {"[-x]", 0, "invalid number at line 1 column 3"},
      {"[1.e5]", 0, "invalid number at line 1 column 4"},
      {"[1e]", 0, "invalid number at line 1 column 4"},
      {"\"\xFF\"", 0, "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", 0, "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\xAF\"", 0, "invalid unicode code point at line 1 column 2"},
      {"\"a\tb\"", 0,
       "control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 3"},
      {"{,}", 0, "key must be a string at line 1 column 2"},
      {"{\"a\":1,,}", 0, "key must be a string at line 1 column 8"},
      {"{1: 2}", 0, "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", 0,
       "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", 0,
       "lone leading surrogate in hex escape at line 1 column 2"},
      {"[1,]", 0, "trailing comma at line 1 column 4"},
      {"{\"a\":1 , }", 0, "trailing comma at line 1 column 10"},
      {"[1] x", 0, "trailing characters at line 1 column 5"},
      {"\"\\ud800\"", 0, "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", 0, "unexpected end of hex escape at line 1 column 8"},
      {"[[1]]", 0, "recursion limit exceeded at line 1 column 2", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAs(c.json, c.options, c.max_depth),
              "error: " + std::string(c.message))
        << c.json;
  }
}

TEST(JsonReaderTest, ErrorRecordHasLineAndColumn) {
  JsonReadResult result =
      JsonReadWithError("{\n  \"a\": 1,\n  \"b\": tru\n}", 0, JSON_MAX_DEPTH);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "expected ident at line 3 column 11");
  EXPECT_EQ(result.error().line, 3);
  EXPECT_EQ(result.error().column, 11);

  // At the end of the text the column is the length of the last line; after
  // a final LF it is 0 on the next line.
  result = JsonReadWithError("[1,\n2", 0, JSON_MAX_DEPTH);
  EXPECT_EQ(result.error().message,
            "EOF while parsing a list at line 2 column 1");
  result = JsonReadWithError("[1,\n", 0, JSON_MAX_DEPTH);
  EXPECT_EQ(result.error().message,
            "EOF while parsing a value at line 2 column 0");
  EXPECT_DEATH(result.value(), "");
}

TEST(JsonReaderTest, TrailingCommas) {
  EXPECT_EQ(ReadAs("[1,]", JSON_READ_TRAILING_COMMAS), "[1]");
  EXPECT_EQ(ReadAs("{\"a\": [1, ] , }", JSON_READ_TRAILING_COMMAS),
            "{\"a\":[1]}");
  EXPECT_EQ(
      ReadAs("[1, /* c */ ]", JSON_READ_TRAILING_COMMAS | JSON_READ_COMMENTS),
      "[1]");
  EXPECT_EQ(ReadAs("[1,,]", JSON_READ_TRAILING_COMMAS),
            "error: expected value at line 1 column 4");
}

TEST(JsonReaderTest, Comments) {
  EXPECT_EQ(
      ReadAs("// lead\n[1, /* in\n side */ 2] // tail", JSON_READ_COMMENTS),
      "[1,2]");
  EXPECT_EQ(ReadAs("[1]//", JSON_READ_COMMENTS), "[1]");
  EXPECT_EQ(ReadAs("[1]/**/", JSON_READ_COMMENTS), "[1]");
  EXPECT_EQ(ReadAs("[1] /* x */", JSON_READ_STRICT),
            "error: trailing characters at line 1 column 5");
  EXPECT_EQ(ReadAs("{\"a\"/**/:/**/1}", JSON_READ_COMMENTS), "{\"a\":1}");
}

TEST(JsonReaderTest, InvalidUtf8Replacement) {
  EXPECT_EQ(ReadAs("\"a\xFF"
                   "b\"",
                   JSON_READ_REPLACE_INVALID_UTF8),
            "\"a\xEF\xBF\xBD"
            "b\"");
  // One U+FFFD per maximal ill-formed sequence: E2 82 is one, then "z".
  EXPECT_EQ(ReadAs("\"\xE2\x82z\xED\xA0\x80\"", JSON_READ_REPLACE_INVALID_UTF8),
            "\"\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(ReadAs("{\"\xFF\": 1}", JSON_READ_REPLACE_INVALID_UTF8),
            "{\"\xEF\xBF\xBD\":1}");
  // Unpaired surrogate escapes too; the escape after a lone high surrogate
  // is read on its own.
  EXPECT_EQ(ReadAs("\"\\ud800x\\udc00\\ud800\\u0041\\ud83d\\ude00\"",
                   JSON_READ_REPLACE_INVALID_UTF8),
            "\"\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"
            "A\xF0\x9F\x98\x80\"");
  EXPECT_EQ(ReadAs("\"\\ud800\\ud800\\udc00\"", JSON_READ_REPLACE_INVALID_UTF8),
            "\"\xEF\xBF\xBD\xF0\x90\x80\x80\"");
}

TEST(JsonReaderTest, EscapeOptions) {
  EXPECT_EQ(ReadAs("\"\\x41\""), "error: invalid escape at line 1 column 3");
  EXPECT_EQ(ReadAs("\"\\x41\\xe9\"", JSON_READ_HEX_ESCAPE), "\"A\xC3\xA9\"");
  EXPECT_EQ(ReadAs("\"\\x4\"", JSON_READ_HEX_ESCAPE),
            "error: invalid escape at line 1 column 5");
  EXPECT_EQ(ReadAs("\"\\v\""), "error: invalid escape at line 1 column 3");
  EXPECT_EQ(ReadAs("\"\\v\"", JSON_READ_VT_ESCAPE), "\"\\u000B\"");
}

TEST(JsonReaderTest, RawNewlines) {
  const std::string control_error =
      "error: control character (\\u0000-\\u001F) found while parsing a "
      "string at line 1 column 3";
  EXPECT_EQ(ReadAs("\"a\nb\""), control_error);
  EXPECT_EQ(ReadAs("\"a\nb\rc\"", JSON_READ_RAW_NEWLINES), "\"a\\nb\\rc\"");
  EXPECT_EQ(ReadAs("\"a\tb\"", JSON_READ_RAW_NEWLINES), control_error);
  // The options callers combine: comments, hex escapes, raw newlines.
  EXPECT_EQ(ReadAs("/* c */ \"\\x41\n\"", 52), "\"A\\n\"");
}

TEST(JsonReaderTest, NestingLimit) {
  EXPECT_EQ(ReadAs(Nested(199, "[", "]")), Nested(199, "[", "]"));
  EXPECT_EQ(ReadAs(Nested(200, "[", "]")),
            "error: recursion limit exceeded at line 1 column 200");
  std::string objects;
  for (int i = 0; i < 199; ++i) objects += "{\"a\":";
  objects += "1" + std::string(199, '}');
  EXPECT_TRUE(JsonReadValue(objects, 0));
  EXPECT_FALSE(JsonReadValue("{\"a\":" + objects + "}", 0));

  EXPECT_EQ(ReadAs("[]", 0, 1),
            "error: recursion limit exceeded at line 1 column 1");
  EXPECT_EQ(ReadAs("7", 0, 1), "7");
  EXPECT_EQ(ReadAs("[[]]", 0, 3), "[[]]");
  EXPECT_EQ(ReadAs("[]", 0, 0),
            "error: recursion limit exceeded at line 1 column 1");
}

TEST(JsonReaderTest, DeepInputDoesNotExhaustTheStack) {
  // The limit is the caller's; the parser itself never recurses.
  std::string deep(1 << 20, '[');
  EXPECT_EQ(ReadAs(deep, 0, 10000),
            "error: recursion limit exceeded at line 1 column 10000");
}

// A thread keeps the reader's storage between documents: nothing of one
// document, whole, failed or huge, may show in the next.
TEST(JsonReaderTest, DocumentsReadOneAfterAnotherStayApart) {
  std::string huge = "{";
  for (int i = 0; i < 10000; ++i) {
    if (i) huge += ",";
    huge += "\"key" + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  }
  huge += "}";
  const struct {
    std::string text;
    std::string read_as;
  } documents[] = {
      {R"({"a":{"b":[1,{"c":2}],"d":"e"},"f":3})",
       R"({"a":{"b":[1,{"c":2}],"d":"e"},"f":3})"},
      // Fails with open containers and stacked members.
      {R"({"x":{"y":[1,{"z":)", "error: EOF while parsing a value at line 1 column 18"},
      {R"({"k":1})", R"({"k":1})"},
      {R"([{"m":"\u00e9"},{"n":)", "error: EOF while parsing a value at line 1 column 21"},
      {"[7]", "[7]"},
      {huge, ""},
      {R"({"z":[],"y":{}})", R"({"y":{},"z":[]})"},
      {"\"s\"", "\"s\""},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& document : documents) {
      SCOPED_TRACE(document.text.substr(0, 40));
      if (document.read_as.empty()) {
        std::optional<DictValue> dict = JsonReadDict(document.text, 0);
        ASSERT_TRUE(dict);
        EXPECT_EQ(DictSize(*dict), 10000u);
        EXPECT_EQ(ReadAs(JsonWriteToString(JSON_MAX_DEPTH, *dict).value()),
                  ReadAs(document.text));
        continue;
      }
      EXPECT_EQ(ReadAs(document.text), document.read_as);
    }
  }
}

TEST(JsonReaderTest, ReadValueAndDict) {
  EXPECT_TRUE(JsonReadValue("[1]", 0));
  EXPECT_FALSE(JsonReadValue("[1", 0));
  std::optional<DictValue> dict = JsonReadDict("{\"k\": [1]}", 0);
  ASSERT_TRUE(dict);
  EXPECT_NE(DictFindList(*dict, "k"), nullptr);
  EXPECT_FALSE(JsonReadDict("[1]", 0));
  EXPECT_FALSE(JsonReadDict("{", 0));
  EXPECT_TRUE(JsonReadWithErrorDefaultDepth(Nested(199, "[", "]"), 0));
}

TEST(JsonReaderTest, StringsEscapedAndPlainInOneDocument) {
  // Keys and values with escapes use separate buffers: neither may clobber
  // the other.
  EXPECT_EQ(
      ReadAs(
          "{\"k\\u0031\": \"v\\u0032\", \"k2\": {\"\\u0041\": \"\\u0042\"}}"),
      "{\"k1\":\"v2\",\"k2\":{\"A\":\"B\"}}");
}

TEST(JsonReaderTest, EscapedStringsAroundNestedContainers) {
  // The decoded text of an outer container's strings stays while inner
  // containers come and go before and after them.
  EXPECT_EQ(ReadAs(R"({"a\"":{"b\"":"c\"","d":["e\"",{"f\"":"g\""},"h\""]},)"
                   R"("i\"":["j\"",[],["k\""]],"l\"":"m\""})"),
            R"({"a\"":{"b\"":"c\"","d":["e\"",{"f\"":"g\""},"h\""]},)"
            R"("i\"":["j\"",[],["k\""]],"l\"":"m\""})");
  EXPECT_EQ(ReadAs(R"("\u00e9\n")"), "\"\xC3\xA9\\n\"");

  // More escaped text than is kept for one container: the strings after
  // the bound are made apart, in order with those before it.
  std::string list = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) list += ",";
    list += (i % 100 == 0 ? "[\"\\t" : "\"\\t") + std::to_string(i) +
            std::string(40, 'x') + (i % 100 == 0 ? "\"]" : "\"");
  }
  list += "]";
  std::optional<Value> read = JsonReadValue(list, 0);
  ASSERT_TRUE(read);
  ASSERT_EQ(ValueGetList(*read).size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    const Value& element = ListAt(ValueGetList(*read), i);
    const Value& text =
        i % 100 == 0 ? ListAt(ValueGetList(element), 0) : element;
    ASSERT_EQ(ValueGetString(text),
              "\t" + std::to_string(i) + std::string(40, 'x'));
  }
}

// Parts moved out of a read document stay whole after the document, and
// the documents read after it, are gone; the reader holds none of them.
TEST(JsonReaderTest, PartsOfADocumentOutliveIt) {
  auto document = [](char fill) {
    std::string text = "[";
    for (int i = 0; i < 300; ++i) {
      if (i) text += ",";
      text += R"({"id":)" + std::to_string(i) + R"(,"rect":{"x":1,"y":)" +
              std::to_string(i) + R"(},"name":")" + std::string(30, fill) +
              R"("})";
    }
    return text + "]";
  };
  std::optional<Value> first = JsonReadValue(document('a'), 0);
  ASSERT_TRUE(first);
  DictValue record = std::move(ValueGetDict(ListAt(ValueGetList(*first), 7)));
  std::optional<Value> rect =
      DictExtract(ValueGetDict(ListAt(ValueGetList(*first), 150)), "rect");
  first.reset();
  for (char fill : {'b', 'c'}) {
    std::optional<Value> other = JsonReadValue(document(fill), 0);
    ASSERT_TRUE(other);
  }
  EXPECT_EQ(JsonWriteToString(JSON_MAX_DEPTH, record).value(),
            R"({"id":7,"name":")" + std::string(30, 'a') +
                R"(","rect":{"x":1,"y":7}})");
  ASSERT_TRUE(rect);
  EXPECT_EQ(JsonWriteToString(JSON_MAX_DEPTH, *rect).value(),
            R"({"x":1,"y":150})");
  internal::ArenaChunk* chunk =
      internal::ValueAccess::blocks(ValueGetDict(*rect))->chunk;
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->references.load(), 1u);
}

TEST(JsonReaderTest, WrittenDoublesReadBackExactly) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    std::string text =
        JsonWriteToString(JSON_MAX_DEPTH, ValueFromDouble(value)).value();
    JsonReadResult back = JsonReadWithError(text, 0, JSON_MAX_DEPTH);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(ValueGetDouble(back.value())),
              std::bit_cast<uint64_t>(value))
        << text;
  }
}

// Containers in every kind of parent, keys out of order, and duplicates:
// the last duplicate wins, whatever kinds the values have.
TEST(JsonReaderTest, ContainersKeysAndDuplicates) {
  struct Case {
    const char* json;
    const char* read;
  };
  const Case cases[] = {
      {"{\"b\": 1, \"a\": 2, \"b\": {\"x\": 1}, \"a\": [3]}",
       "{\"a\":[3],\"b\":{\"x\":1}}"},
      {"{\"k\": {\"d\": [1]}, \"k\": 2, \"c\": {}, \"c\": []}",
       "{\"c\":[],\"k\":2}"},
      {"[{\"z\": 1, \"y\": [{}, [{\"q\": [[], {\"r\": 0}]}]]}, [], {}]",
       "[{\"y\":[{},[{\"q\":[[],{\"r\":0}]}]],\"z\":1},[],{}]"},
      {"{\"a\": [{\"b\": [1, {\"c\": [2, 3]}, 4]}, 5], \"\": null}",
       "{\"\":null,\"a\":[{\"b\":[1,{\"c\":[2,3]},4]},5]}"},
      {"{\"a\\u0062\": 1, \"ab\": 2}", "{\"ab\":2}"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAs(c.json), c.read) << c.json;
  // Every container is made once, with exactly the room its values take.
  JsonReadResult lists = JsonReadWithError(
      "[[1, 2, 3], {\"k\": [4, 5, [], {}, \"x\\u0079\"]}, [6]]", 0,
      JSON_MAX_DEPTH);
  ASSERT_TRUE(lists);
  const ListValue& outer = ValueGetList(lists.value());
  EXPECT_EQ(outer.capacity(), 3u);
  EXPECT_EQ(ValueGetList(ListAt(outer, 0)).capacity(), 3u);
  const ListValue* inner = DictFindList(ValueGetDict(ListAt(outer, 1)), "k");
  EXPECT_EQ(inner->capacity(), 5u);
  EXPECT_EQ(ValueGetString(ListAt(*inner, 4)), "xy");
  EXPECT_EQ(ValueGetList(ListAt(outer, 2)).capacity(), 1u);
  // Many members, in descending order, in a list of dictionaries.
  std::string json = "[";
  std::string read = "[";
  for (int d = 0; d < 3; ++d) {
    json += d ? ",{" : "{";
    read += d ? ",{" : "{";
    for (int i = 99; i >= 0; --i)
      json += "\"" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) keys.push_back(std::to_string(i));
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i)
      read += "\"" + keys[i] + "\":" + keys[i] + (i + 1 < keys.size() ? "," : "}");
  }
  EXPECT_EQ(ReadAs(json + "]"), read + "]");
}

// A large object whose keys come in descending order, with duplicates: each
// member used to be inserted before all the others, which took minutes for
// a few megabytes of text.
TEST(JsonReaderTest, LargeObjectInDescendingKeyOrder) {
  constexpr int kMembers = 200000;
  std::string json = "{";
  for (int i = kMembers - 1; i >= 0; --i)
    json +=
        "\"k" + std::to_string(1000000 + i) + "\":" + std::to_string(i) + ",";
  json += "\"k1000007\":\"again\",\"k1000000\":\"last\"}";
  std::optional<DictValue> dict = JsonReadDict(json, 0);
  ASSERT_TRUE(dict);
  EXPECT_EQ(DictSize(*dict), static_cast<size_t>(kMembers));
  EXPECT_EQ((*DictBegin(*dict)).first, "k1000000");
  EXPECT_EQ(*DictFindString(*dict, "k1000000"), "last");
  EXPECT_EQ(*DictFindString(*dict, "k1000007"), "again");
  EXPECT_EQ(DictFindInt(*dict, "k1199999"), kMembers - 1);
  int previous = -1;
  for (auto [key, value] : *dict) {
    int number = std::stoi(key.substr(1)) - 1000000;
    ASSERT_EQ(number, previous + 1);
    previous = number;
  }
}

// Decoded text that outgrows the room earlier strings left, one byte at a
// time and by the three bytes that replace one ill-formed byte, for keys
// and values; each string's text stays its own.
TEST(JsonReaderTest, DecodedStringsOfEveryLength) {
  for (size_t length : {1u, 7u, 63u, 64u, 65u, 200u, 1000u, 5000u}) {
    std::string json = "{";
    std::vector<std::pair<std::string, std::string>> expected;
    for (int item = 0; item < 3; ++item) {
      std::string key_text = "\\n", key = "\n";
      std::string text = "\\t", value = "\t";
      for (size_t i = 0; i < length; ++i) {
        switch ((i + item) % 4) {
          case 0:
            text += "\xFF";
            value += "\xEF\xBF\xBD";
            break;
          case 1:
            text += "\\u00e9";
            value += "\xC3\xA9";
            break;
          case 2:
            text += "\xE2\x98\x83";
            value += "\xE2\x98\x83";
            break;
          default:
            text += static_cast<char>('a' + i % 26);
            value += static_cast<char>('a' + i % 26);
        }
        key_text += static_cast<char>('a' + (i + item) % 26);
        key += static_cast<char>('a' + (i + item) % 26);
      }
      if (item) json += ",";
      json += "\"" + key_text + "\":\"" + text + "\"";
      expected.emplace_back(key, value);
    }
    json += "}";
    std::optional<Value> read =
        JsonReadValue(json, JSON_READ_REPLACE_INVALID_UTF8);
    ASSERT_TRUE(read) << length;
    const DictValue& dict = ValueGetDict(*read);
    ASSERT_EQ(DictSize(dict), expected.size()) << length;
    for (const auto& [key, value] : expected) {
      const std::string* found = DictFindString(dict, key);
      ASSERT_TRUE(found) << length;
      EXPECT_EQ(*found, value) << length;
    }
  }
}

// Texts at the edges of the exact product path (a mantissa of at most 53
// bits times a power of ten of at most 22) and of correct rounding: each
// reads as the double the C library gives, bit for bit.
TEST(JsonReaderTest, HardDecimalTexts) {
  const char* kTexts[] = {
      "9007199254740992",  // 2^53: the last exact mantissa.
      "9007199254740993",  // Halfway: rounds to even.
      "9007199254740995",  // Halfway: rounds up to even.
      "9007199254740992e22",
      "9007199254740993e-22",
      "1e22",
      "1e23",  // The first power of ten that is not a double.
      "1e-22",
      "1e-23",
      "4503599627370497.5",  // Halfway at 2^52: rounds to even.
      "4503599627370498.5",  // Halfway: rounds to even, upwards.
      "9007199254740993.0",  // Halfway over a power of ten: to even.
      "9007199254740995.0",
      "18014398509481986.0",  // Halfway between multiples of 4: to even.
      "18014398509481990.0",
      "0.9999999999999999999",  // 19 digits over 10^19: rounds to 1.
      "0.0000000000000000001",
      "1844674407370955161.5",  // The largest numerator over 10.
      "9.999999999999999999",
      "2.2250738585072011e-308",  // Below the smallest normal.
      "2.2250738585072014e-308",  // The smallest normal.
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",  // Half the smallest subnormal: zero.
      "2.4703282292062328e-324",  // Just above: the smallest subnormal.
      "1.7976931348623157e308",
      "1.00000000000000011102230246251565404236316680908203125",  // Halfway.
      "1.00000000000000011102230246251565404236316680908203126",
      "0.1",
      "0.3",
      "123456789012345.6",
      "1234.5678901234567",
      "1920.0000000000002",
      "3.0000000000000004",
      "0.000000000000000000000000000000000000001",
      "7.2057594037927933e16",
      "-0.0",
      "-5e-324",
      "1448997445238699",
      "100000000000000000000000000000000000000000e-41",
  };
  for (const char* text : kTexts) {
    double expected = strtod(text, nullptr);
    JsonReadResult result = JsonReadWithError(text, 0, JSON_MAX_DEPTH);
    ASSERT_TRUE(result) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(ValueGetDouble(result.value())),
              std::bit_cast<uint64_t>(expected))
        << text;
  }
}

// Decimal texts of every length and exponent read as the C library's
// correctly rounded conversion gives them; out of range only above the
// largest double.
TEST(JsonReaderTest, DecimalTextsReadAsTheNearestDouble) {
  std::mt19937 random(3);
  for (int i = 0; i < 100000; ++i) {
    std::string text = random() % 2 ? "-" : "";
    int integer_digits = 1 + random() % 20;
    text += static_cast<char>('1' + random() % 9);
    for (int d = 1; d < integer_digits; ++d)
      text += static_cast<char>('0' + random() % 10);
    if (random() % 2) {
      text += '.';
      for (int d = 0, n = 1 + random() % 20; d < n; ++d)
        text += static_cast<char>('0' + random() % 10);
    }
    if (random() % 3) {
      text += random() % 2 ? 'e' : 'E';
      if (random() % 2) text += random() % 2 ? '-' : '+';
      text += std::to_string(random() % 345);
    }
    double expected = strtod(text.c_str(), nullptr);
    JsonReadResult result = JsonReadWithError(text, 0, JSON_MAX_DEPTH);
    if (std::isinf(expected)) {
      ASSERT_FALSE(result) << text;
      EXPECT_EQ(result.error().message,
                "number out of range at line 1 column 1");
      continue;
    }
    ASSERT_TRUE(result) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(ValueGetDouble(result.value())),
              std::bit_cast<uint64_t>(expected))
        << text;
  }
}

// What stops the multi-byte string scan is found at every alignment, with
// the same result or error position.
TEST(JsonReaderTest, StringContentsAtEveryAlignment) {
  struct Case {
    std::string_view inner;
    std::string_view read;  // The written text, or the error without position.
    size_t error_at;        // Column offset of the error inside `inner`.
  };
  const Case cases[] = {
      {"\\n\\u00e9", "\\n\xC3\xA9", 0},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", 0},
      {"x\x01", "error: control character (\\u0000-\\u001F) found while parsing a string", 1},
      {"xy\xC3(", "error: invalid unicode code point", 2},
      {"\xED\xA0\x80", "error: invalid unicode code point", 0},
      {"\xE0\x80\x80", "error: invalid unicode code point", 0},
  };
  for (const Case& c : cases) {
    for (size_t pad = 0; pad < 41; ++pad) {
      std::string text = "\"" + std::string(pad, 'a') + std::string(c.inner) +
                         std::string(41 - pad, 'b') + "\"";
      std::string got = ReadAs(text);
      if (c.read.starts_with("error: ")) {
        EXPECT_EQ(got, std::string(c.read) + " at line 1 column " +
                           std::to_string(2 + pad + c.error_at))
            << pad;
      } else {
        EXPECT_EQ(got, "\"" + std::string(pad, 'a') + std::string(c.read) +
                           std::string(41 - pad, 'b') + "\"")
            << pad;
      }
    }
  }
}

// \u escapes decode to the UTF-8 of their code point at each encoded
// length and its bounds, in either case of hex digit, also at the very end
// of a document; a bad digit in any place fails there.
TEST(JsonReaderTest, UnicodeEscapesAtEachEncodedLength) {
  struct Case {
    std::string_view escape;
    std::string_view utf8;
  };
  const Case cases[] = {
      {"\\u0041", "A"},
      {"\\u007F", "\x7F"},
      {"\\u0080", "\xC2\x80"},
      {"\\u07fF", "\xDF\xBF"},
      {"\\u0800", "\xE0\xA0\x80"},
      {"\\u0FfF", "\xE0\xBF\xBF"},
      {"\\u1000", "\xE1\x80\x80"},
      {"\\uD7FF", "\xED\x9F\xBF"},
      {"\\ue000", "\xEE\x80\x80"},
      {"\\uFFFF", "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    for (std::string_view tail : {"", "0123456789abcdef"}) {
      std::string text = "[\"x" + std::string(c.escape) + std::string(tail) +
                         "\"]";
      std::optional<Value> value = JsonReadValue(text, JSON_READ_STRICT);
      ASSERT_TRUE(value) << text;
      EXPECT_EQ(ValueGetString(ListAt(ValueGetList(*value), 0)),
                "x" + std::string(c.utf8) + std::string(tail))
          << text;
    }
  }
  for (size_t digit = 0; digit < 4; ++digit) {
    std::string escape = "\\u00e9";
    escape[2 + digit] = 'g';
    EXPECT_EQ(ReadAs("[\"" + escape + "\", \"0123456789abcdef\"]"),
              "error: invalid escape at line 1 column " +
                  std::to_string(5 + digit))
        << escape;
  }
}

// Whitespace runs of every length around values, skipped sixteen bytes at a
// time and then one by one; the position after a run is exact.
// A line break and an indentation of every depth, as indented text has
// them, before values, a closing bracket, a comment, a tab and an error.
TEST(JsonReaderTest, IndentedLinesOfEveryDepth) {
  for (size_t depth = 0; depth < 41; ++depth) {
    const std::string indent = "\n" + std::string(depth, ' ');
    EXPECT_EQ(ReadAs("[" + indent + "1," + indent + "\"s\"" + indent + "]"),
              "[1,\"s\"]")
        << depth;
    EXPECT_EQ(ReadAs("[" + indent + "// c" + indent + "\t1]",
                     JSON_READ_COMMENTS),
              "[1]")
        << depth;
    EXPECT_EQ(ReadAs("[1," + indent + "x"),
              "error: expected value at line 2 column " +
                  std::to_string(depth + 1))
        << depth;
  }
}

TEST(JsonReaderTest, WhitespaceRunsOfEveryLength) {
  for (size_t length = 0; length < 41; ++length) {
    std::string run;
    for (size_t i = 0; i < length; ++i) run += " \t \r\n   "[i % 8];
    EXPECT_EQ(
        ReadAs("[" + run + "1" + run + "," + run + "\"s\"" + run + "]" + run),
        "[1,\"s\"]")
        << length;
    // The error is found at the byte after the run.
    size_t lines = std::count(run.begin(), run.end(), '\n');
    size_t column =
        run.size() - (lines ? run.rfind('\n') + 1 : 0) + (lines ? 1 : 2);
    EXPECT_EQ(ReadAs("[" + run + "x"), "error: expected value at line " +
                                           std::to_string(1 + lines) +
                                           " column " + std::to_string(column))
        << length;
  }
}

// Mutated documents under every option: whatever the reader accepts, the
// writer's text of it must read back to the same text.
TEST(JsonReaderTest, MutatedInputRoundTrips) {
  const std::string seeds[] = {
      "{\"a\": [1, -2.5e3, true, null, \"x\\u00e9\\n\"], \"b\": {\"c\": "
      "\"\xC3\xA9\"}}",
      "[\"\\ud83d\\ude00\", 0, -0, 1e-7, {\"\": []}] // c",
      "/* c */ {\"k\": \"\\x41\\v\", \"l\": [1,],}",
  };
  const char kBytes[] =
      "[]{},:\"\\/*-+.eE0123456789abcdefnrtuvx \n\t\x80\xC3\xFF";
  std::mt19937 random(11);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = seeds[i % 3];
    int edits = 1 + random() % 4;
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % (text.size() + 1);
      char byte = kBytes[random() % (sizeof(kBytes) - 1)];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, byte);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = byte;
      }
    }
    int options = random() % 64;
    JsonReadResult result = JsonReadWithError(text, options, 1 + random() % 8);
    if (!result) {
      EXPECT_NE(result.error().message.find(" at line "), std::string::npos);
      continue;
    }
    ++accepted;
    std::string written =
        JsonWriteToString(JSON_MAX_DEPTH, result.value()).value();
    JsonReadResult reread = JsonReadWithError(written, 0, JSON_MAX_DEPTH);
    ASSERT_TRUE(reread) << written;
    EXPECT_EQ(JsonWriteToString(JSON_MAX_DEPTH, reread.value()), written);
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace base
