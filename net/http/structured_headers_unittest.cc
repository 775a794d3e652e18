/*
 * Checks the structured-field parser and serialiser through their public functions. Most tests
 * walk a table of texts, with a null or false entry for input that must be refused, and compare
 * either the parsed fields or a compact description of them. Others bound the work spent on
 * repeated keys, and one goes through HttpResponseHeaders to see a parsed value put to use. The
 * last test writes a generated corpus to a file, has a Node script run another implementation over
 * it, and compares both sides as JSON text, so PackageForm has to match that script's output byte
 * for byte.
 */
#include "net/http/structured_headers.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/base64.h"
#include "base/strings/string_split.h"
#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

using Type = StructuredItem::Type;

// Each row is parsed as a whole item. Refused rows still name a type, but it goes unchecked,
// because the loop moves on as soon as the refusal is confirmed.
TEST(StructuredHeadersTest, Items) {
  struct Case {
    const char* text;
    bool ok;
    Type type;
    // Stays empty for integers, decimals and booleans, whose values live in other fields of the
    // item. The numeric values are checked after the loop.
    const char* item_text;
  } cases[] = {
      {"retry", true, Type::kToken, "retry"},
      {"  *foo/bar:baz  ", true, Type::kToken, "*foo/bar:baz"},
      {"\"a \\\"q\\\" \\\\\"", true, Type::kString, "a \"q\" \\"},
      {":aGk=:", true, Type::kByteSequence, "hi"},
      {"?1", true, Type::kBoolean, ""},
      {"-42", true, Type::kInteger, ""},
      {"1.5", true, Type::kDecimal, ""},
      {"1.", false, Type::kDecimal, ""},
      {"1.2345", false, Type::kDecimal, ""},
      {"1234567890123456", false, Type::kInteger, ""},
      {"\"unterminated", false, Type::kString, ""},
      {"\"bad \\x\"", false, Type::kString, ""},
      {"?2", false, Type::kBoolean, ""},
      {"retry retry", false, Type::kToken, ""},
      {"retry;", false, Type::kToken, ""},
      {"retry;Key=1", false, Type::kToken, ""},
      {"retry;a=1 ;b", false, Type::kToken, ""},
      {"", false, Type::kToken, ""},
  };
  for (const Case& c : cases) {
    std::optional<ParameterizedItem> item = ParseStructuredItem(c.text);
    // ASSERT rather than EXPECT: it leaves the test on a mismatch, so nothing below works from a
    // row with the wrong outcome.
    ASSERT_EQ(item.has_value(), c.ok) << c.text;
    if (!item) continue;
    EXPECT_EQ(item->item.type, c.type) << c.text;
    EXPECT_EQ(item->item.text, c.item_text) << c.text;
  }
  // Reading through the optional without a check is sound here, since the table above has already
  // asserted that both texts parse.
  EXPECT_EQ(ParseStructuredItem("-42")->item.integer, -42);
  EXPECT_EQ(ParseStructuredItem("1.5")->item.decimal, 1.5);

  // Three parameters are written but two remain: the second "a" replaces the value 1 with the
  // string "x" and keeps the place ahead of "b". A key with no value, like "b", reads as boolean
  // true.
  std::optional<ParameterizedItem> item =
      ParseStructuredItem("retry; a=1;b; a=\"x\"");
  ASSERT_TRUE(item);
  ASSERT_EQ(item->parameters.size(), 2u);
  EXPECT_EQ(item->parameters[0].first, "a");
  EXPECT_EQ(item->parameters[0].second.text, "x");
  EXPECT_EQ(item->parameters[1].first, "b");
  EXPECT_TRUE(item->parameters[1].second.boolean);
}

// Each accepted text is described member by member: "key=" then "(" and the
// item texts for an inner list, or the item's text; booleans show as ?0/?1.
std::string Describe(const StructuredDictionary& dictionary) {
  // A decimal would fall through to its text, which is empty, so rows described this way need to
  // use other types to show a value.
  auto item_text = [](const StructuredItem& item) {
    if (item.type == Type::kBoolean) return std::string(item.boolean ? "?1" : "?0");
    if (item.type == Type::kInteger) return std::to_string(item.integer);
    return item.text;
  };
  std::string out;
  for (const auto& [key, member] : dictionary) {
    // The output doubles as the first-member flag. It works because a member always adds at least
    // its "=", so the text cannot still be empty when the second one starts.
    if (!out.empty()) out += " ";
    out += key + "=";
    if (member.is_inner_list) out += "(";
    for (size_t i = 0; i < member.items.size(); ++i) {
      if (i) out += ",";
      out += item_text(member.items[i].item);
      // Only the names of an item's parameters are shown, each after an apostrophe: "b=1;t"
      // becomes "b=1't". Their values are left out, so a wrong parameter value would not show up
      // here.
      for (const auto& parameter : member.items[i].parameters)
        out += "'" + parameter.first;
    }
    if (member.is_inner_list) out += ")";
    // Shows only the first of the inner list's own parameters, by name. With path and challenge on
    // a list, the description ends in ";path". Item members add nothing here, as their parameters
    // sit in the item.
    if (!member.parameters.empty()) out += ";" + member.parameters[0].first;
  }
  return out;
}

// The accepted rows cover optional whitespace around commas, inner lists with spare spaces, and
// repeated keys: "a=1, b=2, a=3" gives "a=3 b=2", the later value in the earlier place. The
// refused rows cover stray commas, keys that start with a capital or a digit, missing values and
// nested or unclosed lists.
TEST(StructuredHeadersTest, Dictionaries) {
  struct Case {
    const char* text;
    const char* described;  // Null: refused.
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a=?1"},
      {"a=?0, b", "a=?0 b=?1"},
      {"params=(\"utm\" \"x\")", "params=(utm,x)"},
      {"params=()", "params=()"},
      {"params=( \"a\"  \"b\" )", "params=(a,b)"},
      {"a=(1 2);lvl=5", "a=(1,2);lvl"},
      {"a=1,\tb=2", "a=1 b=2"},
      {"a=1, a=(3)", "a=(3)"},
      {"a=1, b=2, a=3", "a=3 b=2"},
      {"key-order, params=?1, except=(\"q\")",
       "key-order=?1 params=?1 except=(q)"},
      {"a;x=1", "a=?1'x"},
      {"a=(\"p\";q \"r\");s, b=1;t", "a=(p'q,r);s b=1't"},
      {"a=1,", nullptr},
      {"a=1,,b", nullptr},
      {",a", nullptr},
      {"A=1", nullptr},
      {"1a=1", nullptr},
      {"a=(1", nullptr},
      {"a=(1\"x\")", nullptr},
      {"a=((1))", nullptr},
      {"a=1 b=2", nullptr},
      {"a=", nullptr},
      {"a=\"open", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<StructuredDictionary> dictionary =
        ParseStructuredDictionary(c.text);
    // A null description means the parse must fail, so one comparison covers both outcomes and
    // guards the dereference below.
    ASSERT_EQ(dictionary.has_value(), c.described != nullptr) << c.text;
    if (dictionary) {
      EXPECT_EQ(Describe(*dictionary), c.described) << c.text;
    }
  }
}

// Repeated keys keep their first place and take the last value, and finding
// the earlier place costs a bounded number of key comparisons per key, not
// a scan of every key parsed before it.
TEST(StructuredHeadersTest, RepeatedKeysCostLinearWork) {
  // Large enough to separate linear from quadratic work. Comparing each of the 20000 distinct keys
  // with all earlier ones would take 20000 * 19999 / 2, about 200 million comparisons, against a
  // limit of 60000 below.
  constexpr int kCount = 20000;
  std::string parameters = "tok";
  std::string members;
  StructuredParameters expected_parameters;
  StructuredDictionary expected_members;
  for (int i = 0; i < kCount; ++i) {
    const std::string key = "k" + std::to_string(i);
    parameters += ";" + key + "=" + std::to_string(i);
    members += (i ? ", " : "") + key + "=" + std::to_string(i);
    // Every even key comes again later with the value false.
    const StructuredItem value = i % 2 ? StructuredItem::Integer(i)
                                       : StructuredItem::Boolean(false);
    // The expectation is the final state, not the first pass: an odd key keeps its integer, while
    // an even key already holds the false that the second pass will give it. The order is that of
    // first appearance.
    expected_parameters.emplace_back(key, value);
    expected_members.emplace_back(
        key, StructuredMember::Item(ParameterizedItem{value, {}}));
  }
  // The repeats come only after all distinct keys have been seen, so a scan backwards or forwards
  // would have many entries to cross. Both texts get the same repeats, so one set of expected
  // values serves parameters and dictionary alike.
  for (int i = 0; i < kCount; i += 2) {
    parameters += ";k" + std::to_string(i) + "=?0";
    members += ", k" + std::to_string(i) + "=?0";
  }
  // Keys as written, not as kept: 20000 first appearances plus 10000 repeats make 30000, which
  // sets the upper limit at 60000 comparisons.
  constexpr uint64_t kKeys = kCount + kCount / 2;

  // Must start at zero, because the parser adds to the counter instead of setting it.
  uint64_t item_comparisons = 0;
  std::optional<ParameterizedItem> item =
      ParseStructuredItemCountingForTesting(parameters, &item_comparisons);
  ASSERT_TRUE(item);
  EXPECT_EQ(StructuredItem::Token("tok"), item->item);
  EXPECT_TRUE(item->parameters == expected_parameters);
  // Each repeated key is compared at least once, or nothing was counted.
  EXPECT_GE(item_comparisons, uint64_t{kCount / 2});
  // An average of two comparisons per key leaves room for some hash or ordering collisions but not
  // for a scan that grows with the number of keys.
  EXPECT_LE(item_comparisons, 2 * kKeys);
  // The counting entry point must give the same result as the ordinary one; otherwise the bound
  // would say nothing about the parser that callers use.
  EXPECT_TRUE(ParseStructuredItem(parameters) == item);

  uint64_t dictionary_comparisons = 0;
  std::optional<StructuredDictionary> dictionary =
      ParseStructuredDictionaryCountingForTesting(members,
                                                  &dictionary_comparisons);
  ASSERT_TRUE(dictionary);
  EXPECT_TRUE(*dictionary == expected_members);
  EXPECT_GE(dictionary_comparisons, uint64_t{kCount / 2});
  EXPECT_LE(dictionary_comparisons, 2 * kKeys);
  EXPECT_TRUE(ParseStructuredDictionary(members) == dictionary);
}

// A bare name means something else here than in a dictionary: "a" is a token in a list (m=a), but
// a key with the value true in a dictionary (a=?1).
TEST(StructuredHeadersTest, Lists) {
  struct Case {
    const char* text;
    const char* described;  // Each member under the key "m"; null: refused.
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {"a", "m=a"},
      {"\"x\", y;p=1", "m=x m=y'p"},
      {"(ES256 RS256);path=\"/reg\";challenge=\"c\"", "m=(ES256,RS256);path"},
      {"(a), b,\t()", "m=(a) m=b m=()"},
      {"1, ?0", "m=1 m=?0"},
      {"a,", nullptr},
      {"a,,b", nullptr},
      {",a", nullptr},
      {"a b", nullptr},
      {"(a", nullptr},
      {"((a))", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<StructuredList> list = ParseStructuredList(c.text);
    ASSERT_EQ(list.has_value(), c.described != nullptr) << c.text;
    if (!list) continue;
    // Wrapping the members lets Describe serve lists too. The dictionary type is a plain vector of
    // pairs, so the repeated key "m" is kept for each member and nothing is merged.
    StructuredDictionary as_members;
    // Moves the members out of the parsed list, which is not read again after this loop.
    for (StructuredMember& member : *list)
      as_members.emplace_back("m", std::move(member));
    EXPECT_EQ(Describe(as_members), c.described) << c.text;
  }
}

// The rows fix how the parsed types matter. The token * allows a retry even without an origin, a
// string allows only the origin equal to it, and a boolean allows none. The item itself must be
// the token retry: neither "Retry" nor the quoted string "retry" counts.
TEST(StructuredHeadersTest, StorageAccessRetry) {
  struct Case {
    const char* value;  // Null: no header.
    // Empty when the caller has no origin to give; a header that names a specific origin then does
    // not match.
    std::optional<std::string_view> origin;
    bool allowed;
  } cases[] = {
      {"retry; allowed-origin=*", std::nullopt, true},
      {"retry; allowed-origin=\"https://a.test\"", "https://a.test", true},
      {"retry; allowed-origin=\"https://a.test\"", "https://b.test", false},
      {"retry; allowed-origin=\"https://a.test\"", std::nullopt, false},
      {"Retry; allowed-origin=*", std::nullopt, false},
      {"\"retry\"; allowed-origin=*", std::nullopt, false},
      {"retry", std::nullopt, false},
      {"retry; allowed-origin=?1", std::nullopt, false},
      {nullptr, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::string text = "HTTP/1.1 401 No\n";
    // For a null value the block holds the status line alone, which tests a response without the
    // header.
    if (c.value) text += std::string("Activate-Storage-Access: ") + c.value;
    HttpResponseHeaders headers(HttpText::JoinRawHeaderBlock(text));
    EXPECT_EQ(headers.AllowsStorageAccessRetry(c.origin), c.allowed)
        << (c.value ? c.value : "none");
  }
}

// The three spellings of "hi" show both leniencies. In aGk the last character carries the bits
// 100100, and in aGl 100101; the first four finish the byte for "i" and the last two are dropped,
// so both decode alike. A lone "a" has six bits, too few for a byte, and is refused, as are
// padding in the middle, a space, "-" and a missing closing colon.
TEST(StructuredHeadersTest, ByteSequencesForgiveMissingPaddingAndPadBits) {
  struct Case {
    const char* text;
    const char* bytes;  // Null: refused.
  } cases[] = {
      {":aGk=:", "hi"},  {":aGk:", "hi"},      {":aGl=:", "hi"},
      {"::", ""},        {":aGVsbG8:", "hello"}, {":a:", nullptr},
      {":a=b=:", nullptr}, {":aG k=:", nullptr}, {":aGk-:", nullptr},
      {":aGk=", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<ParameterizedItem> item = ParseStructuredItem(c.text);
    ASSERT_EQ(item.has_value(), c.bytes != nullptr) << c.text;
    if (item) {
      EXPECT_EQ(item->item.text, c.bytes) << c.text;
    }
  }
}

// The limits are tested on both sides. 0.0625 and 0.1875 are exact in binary, so they are true
// ties: 62.5 thousandths goes to 62 and 187.5 to 188. 999999999999.9996 has 12 integer digits but
// rounds up to 1000000000000.000, which has 13, so the digit count has to be taken after rounding.
TEST(StructuredHeadersTest, SerialisesBareItems) {
  using I = StructuredItem;
  struct Case {
    StructuredItem item;
    const char* text;  // Null: cannot be written.
  } cases[] = {
      {I::Integer(0), "0"},
      {I::Integer(-42), "-42"},
      {I::Integer(999'999'999'999'999), "999999999999999"},
      {I::Integer(-999'999'999'999'999), "-999999999999999"},
      {I::Integer(1'000'000'000'000'000), nullptr},
      {I::Integer(-1'000'000'000'000'000), nullptr},
      {I::Decimal(1.0), "1.0"},
      {I::Decimal(1.5), "1.5"},
      {I::Decimal(-0.25), "-0.25"},
      {I::Decimal(3.14159), "3.142"},
      // Ties go to the even thousandth.
      {I::Decimal(0.0625), "0.062"},
      {I::Decimal(0.1875), "0.188"},
      {I::Decimal(999'999'999'999.999), "999999999999.999"},
      {I::Decimal(999'999'999'999.9996), nullptr},
      {I::Decimal(1e13), nullptr},
      {I::Decimal(std::nan("")), nullptr},
      {I::String(""), "\"\""},
      {I::String("a \"q\" \\"), "\"a \\\"q\\\" \\\\\""},
      {I::String("tab\there"), nullptr},
      {I::String("caf\xc3\xa9"), nullptr},
      {I::Token("foo123/456"), "foo123/456"},
      {I::Token("*x:y"), "*x:y"},
      {I::Token("1x"), nullptr},
      {I::Token(""), nullptr},
      {I::Token("a b"), nullptr},
      {I::ByteSequence("hi"), ":aGk=:"},
      {I::ByteSequence(""), "::"},
      {I::Boolean(true), "?1"},
      {I::Boolean(false), "?0"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> text = SerializeStructuredBareItem(c.item);
    ASSERT_EQ(text.has_value(), c.text != nullptr) << (c.text ? c.text : "");
    if (text) {
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(StructuredHeadersTest, SerialisesMembersParametersListsAndDictionaries) {
  using I = StructuredItem;
  // True and false differ in form: a true parameter is written as its key alone, a false one needs
  // "=?0" because a bare key would read back as true.
  const StructuredParameters params = {{"a", I::Boolean(true)},
                                       {"b", I::Boolean(false)},
                                       {"c", I::Token("x")}};
  EXPECT_EQ(SerializeStructuredItem({I::Integer(1), params}), "1;a;b=?0;c=x");
  // A capital letter makes the key invalid, and the whole item is refused instead of being written
  // without that parameter.
  EXPECT_EQ(SerializeStructuredItem({I::Integer(1), {{"Bad", I::Integer(1)}}}),
            std::nullopt);

  // Covers parameters at both levels, on an item inside the list and on the list itself, plus an
  // empty inner list. The last member is a plain true, which a list writes as "?1" because there
  // is no key to stand for it.
  const StructuredList list = {
      StructuredMember::Item({I::Token("t"), {}}),
      StructuredMember::InnerList({{I::String("s"), {{"p", I::Integer(2)}}},
                                   {I::Boolean(true), {}}},
                                  {{"q", I::Boolean(true)}}),
      StructuredMember::InnerList({}),
      StructuredMember::Item({I::Boolean(true), {}})};
  EXPECT_EQ(SerializeStructuredList(list), "t, (\"s\";p=2 ?1);q, (), ?1");
  // An empty list succeeds with empty text, which is distinct from the empty optional that reports
  // failure.
  EXPECT_EQ(SerializeStructuredList({}), "");

  const StructuredDictionary dictionary = {
      {"yes", StructuredMember::Item({I::Boolean(true), {{"p", I::Integer(1)}}})},
      {"no", StructuredMember::Item({I::Boolean(false), {}})},
      {"*l", StructuredMember::InnerList({{I::Integer(1), {}}})},
      {"b", StructuredMember::Item({I::ByteSequence("hi"), {}})}};
  EXPECT_EQ(SerializeStructuredDictionary(dictionary),
            "yes;p=1, no=?0, *l=(1), b=:aGk=:");
  // "k-" is a valid key, so the refusal comes from "K" alone: one bad key fails the dictionary
  // even after a good member.
  EXPECT_EQ(SerializeStructuredDictionary(
                {{"k-", StructuredMember::Item({I::Integer(1), {}})},
                 {"K", StructuredMember::Item({I::Integer(1), {}})}}),
            std::nullopt);
  // A string that cannot be written anywhere in the structure fails the
  // whole value.
  EXPECT_EQ(SerializeStructuredList({StructuredMember::InnerList(
                {{I::String("\x7f"), {}}})}),
            std::nullopt);

  // Whatever parses writes back as a value that parses to the same.
  for (const char* text :
       {"a=1.50, b;c=\"x\", d=(1 2 3);e", "a, b=?0, c=:aGVsbG8:"}) {
    // Compares values, not texts, since the spelling may change: 1.50 is written as 1.5, and the
    // byte sequence given without padding gets its "=" back.
    std::optional<StructuredDictionary> parsed = ParseStructuredDictionary(text);
    ASSERT_TRUE(parsed) << text;
    std::optional<std::string> written = SerializeStructuredDictionary(*parsed);
    ASSERT_TRUE(written) << text;
    EXPECT_EQ(ParseStructuredDictionary(*written), parsed) << text;
  }
}

// The comparison with the npm package structured-headers. Its peer script
// (testdata/structured_headers_peer.mjs) describes what the package parses
// in a JSON form that the functions below write for this module's values.
class PackageForm {
 public:
  // Gives a pair of kind and value. Integers and decimals share the kind "number", as the package
  // does not tell them apart, and the number is quoted as text so that it is compared by its
  // digits. Bytes are encoded again as base64, which keeps raw binary out of the JSON.
  static std::string Bare(const StructuredItem& item) {
    switch (item.type) {
      case StructuredItem::Type::kInteger:
        return Pair("number", Quote(std::to_string(item.integer)));
      case StructuredItem::Type::kDecimal:
        return Pair("number", Quote(ShortestNumber(item.decimal)));
      case StructuredItem::Type::kString:
        return Pair("string", Quote(item.text));
      case StructuredItem::Type::kToken:
        return Pair("token", Quote(item.text));
      case StructuredItem::Type::kByteSequence:
        return Pair("bytes", Quote(base::EncodeBase64(item.text)));
      case StructuredItem::Type::kBoolean:
        return Pair("boolean", item.boolean ? "true" : "false");
    }
    // Reached only if the type holds a value outside the enumeration; the switch covers every
    // named one.
    return "?";
  }

  // Writes an array of pairs, not a JSON object, so the order of the parameters is part of the
  // comparison. A size above 1 means something follows the opening bracket and a comma is due.
  static std::string Params(const StructuredParameters& parameters) {
    std::string out = "[";
    for (const auto& [key, value] : parameters) {
      if (out.size() > 1) out += ",";
      out += "[" + Quote(key) + "," + Bare(value) + "]";
    }
    return out + "]";
  }

  static std::string Item(const ParameterizedItem& item) {
    return "{\"item\":" + Bare(item.item) + ",\"params\":" +
           Params(item.parameters) + "}";
  }

  // An item member must have its one entry, since front() on an empty vector is undefined. An
  // inner list may be empty and then gives "inner":[] with its own parameters after it.
  static std::string Member(const StructuredMember& member) {
    if (!member.is_inner_list) return Item(member.items.front());
    std::string out = "{\"inner\":[";
    for (size_t i = 0; i < member.items.size(); ++i) {
      if (i) out += ",";
      out += Item(member.items[i]);
    }
    return out + "],\"params\":" + Params(member.parameters) + "}";
  }

  static std::string List(const StructuredList& list) {
    std::string out = "[";
    for (const StructuredMember& member : list) {
      if (out.size() > 1) out += ",";
      out += Member(member);
    }
    return out + "]";
  }

  // As with parameters, pairs in an array keep the order visible. The text a=1 becomes
  // [["a",{"item":["number","1"],"params":[]}]].
  static std::string Dictionary(const StructuredDictionary& dictionary) {
    std::string out = "[";
    for (const auto& [key, member] : dictionary) {
      if (out.size() > 1) out += ",";
      out += "[" + Quote(key) + "," + Member(member) + "]";
    }
    return out + "]";
  }

  // JSON text of `text` as JSON.stringify writes it.
  static std::string Quote(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: where plain char is signed, a byte such as 0xC3 would be
    // negative, pass the test for control characters below and be escaped instead of copied.
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        out += "\\f";
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
        out += escaped;
      } else {
        // Bytes from 0x80 up are copied as they are, so UTF-8 text stays UTF-8 in the JSON.
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

 private:
  // The value must already be JSON text, quoted where needed; only the kind gets its quotes here,
  // without escaping.
  static std::string Pair(const char* kind, const std::string& value) {
    return std::string("[\"") + kind + "\"," + value + "]";
  }

  // The shortest text that reads back as `value`, without exponent, as
  // the package's String(number) writes the decimals it can parse.
  static std::string ShortestNumber(double value) {
    // Also catches negative zero, which compares equal to 0. to_chars would write it as "-0",
    // while JavaScript's String gives "0"; the corpus has "-0.0" for this.
    if (value == 0) return "0";
    char buffer[64];
    // Without a precision argument, to_chars picks the fewest digits that read back to the same
    // double. It writes no terminating null, so the string is built from the end pointer. A parsed
    // decimal has at most 12 integer and 3 fraction digits, well within the buffer.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                      std::chars_format::fixed);
    // EXPECT is needed here, as ASSERT returns without a value and does not compile in a function
    // that returns a string.
    EXPECT_EQ(error, std::errc());
    return std::string(buffer, end);
  }
};

bool HasIntegralDecimal(const StructuredParameters& parameters);

// True for 1.0 and -0.0, false for 1.5 and for anything of integer type. Such decimals are the
// ones whose written form differs between the two implementations.
bool IsIntegralDecimal(const StructuredItem& item) {
  return item.type == StructuredItem::Type::kDecimal &&
         std::trunc(item.decimal) == item.decimal;
}

bool HasIntegralDecimal(const StructuredParameters& parameters) {
  for (const auto& [key, value] : parameters)
    if (IsIntegralDecimal(value)) return true;
  return false;
}

// Looks at every item, its parameters and the list's own parameters, because a single such decimal
// anywhere changes the written text of the whole value.
bool HasIntegralDecimal(const StructuredMember& member) {
  for (const ParameterizedItem& item : member.items)
    if (IsIntegralDecimal(item.item) || HasIntegralDecimal(item.parameters))
      return true;
  return HasIntegralDecimal(member.parameters);
}

// Hand-picked texts for every rule, then texts made of pieces at random.
std::vector<std::string> Corpus() {
  // The groups only sort the texts for the reader: each text is tried as an item, a list and a
  // dictionary. Duplicates such as "a" do no harm, because results are matched by position, not by
  // text.
  std::vector<std::string> corpus = {
      // Items and their bare values.
      "", " ", "a", "  a  ", "\ta", "a\t", "*", "*a", "A", "Ab:c/d", "a!#$%&'*+-.^_`|~",
      "a b", "a,b", "0", "-0", "007", "-", "--1", "1a", "999999999999999",
      "1000000000000000", "-999999999999999", "-1000000000000000", "1.5",
      "-1.5", "0.001", "1.", ".5", "-.5", "1.0", "-0.0", "1.000", "1.2345",
      "123456789012.123", "1234567890123.1", "123456789012.1234", "1..2",
      "1.5.3", "\"\"", "\"abc\"", "\"a\\\"b\"", "\"a\\\\b\"", "\"a\\b\"",
      "\"a\\", "\"open", "\"tab\there\"", "\"caf\xc3\xa9\"", "\"a\"b\"",
      "\"~\"", ":aGk=:", ":aGk:", ":aGl=:", "::", ":a:", ":ab:", ":abc:",
      ":a=b=:", ":aGk=", ":aGk-:", ":aG k=:", ":====:", "?1", "?0", "?",
      "?2", "?1 ", "?10", "@1659578233", "@-1", "%\"caf%c3%a9\"",
      "%\"bad%C3\"",
      // Parameters.
      "a;b", "a;b=1", "a; b=1", "a ;b=1", "a;B=1", "a;b=1;b=2", "a;b=1;c;b=?0",
      "a;*x=\"y\"", "a;b-c_d.e*f=1", "a;1b=1", "a;=1", "a;b=", "a;b=(1)",
      "a;b=@1", "1;a=1.5;b=:aGk=:;c=tok",
      // Lists.
      "a, b", "a,b", "a ,b", "a,\tb", "a, b,", "a,,b", ",a", "a, (b c)",
      "(a b);p=1, c", "()", "( )", "(  a  b  )", "(a)(b)", "(a b", "((a))",
      "(a;p=1 b);q", "(a,b)", "1, 2.5, \"s\", tok, :aGk=:, ?0", "a, @1",
      "(\"a\" \"b\")",
      // Dictionaries.
      "a=1", "a=1, b=2", "a=1,b=2", "a=1 , b=2", "a", "a, b=?0", "a;p=1",
      "a=?1;p", "a=(1 2);q=3", "a=1, a=2", "a=1, b=2, a=3", "A=1", "1a=1",
      "a=", "a=1,", "a=1,,b=2", "a-b=1", "*=1", "a*b=tok", "a=1 b=2",
      "a=(1", "a=((1))", "key-order, params=?1, except=(\"q\")",
      "sha-256=:X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE=:",
      "sha-256=:X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE=:, sha-384=:aGk=:",
      "sha-512=\"not bytes\"", ":aGk=:,", "a=@1", "a=%\"x\"",
  };
  // Pieces joined at random (a fixed seed, so every run sees the same).
  const char* const pieces[] = {
      "a", "b1", "*k", "Tok", "x:y/z", "0", "-12", "3.14", "1.2345", "-",
      "\"s\"", "\"e\\\"q\"", "\"bad\\x\"", ":aGk=:", ":aGk:", ":a:", "?1",
      "?0", "?", "@1", "=", ";", ";p", ";p=1", ",", ", ", " ", "\t", "(",
      ")", "(a b)", "()", "=(1 2)", "=?0",
  };
  // The sequence depends on this seed, the pieces and the order of the calls to next, so adding a
  // piece or a call changes the random texts that follow.
  uint64_t state = 8941;
  const auto next = [&state](uint64_t bound) {
    // Unsigned arithmetic wraps modulo 2^64, which this kind of generator relies on. The shift
    // below drops the low 33 bits, the least random ones, and the remainder gives 0 to bound - 1,
    // so bound must not be zero.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((state >> 33) % bound);
  };
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // next(7) gives 0 to 6, so a text has one to seven pieces.
    const size_t count = 1 + next(7);
    for (size_t j = 0; j < count; ++j) text += pieces[next(std::size(pieces))];
    corpus.push_back(std::move(text));
  }
  return corpus;
}

// The script reads the corpus as a JSON array and writes one line per text and kind. Each line is
// then checked against this module: both must refuse, or both must accept with the same value and,
// with one exception, the same written text.
TEST(StructuredHeadersTest, AgreesWithTheStructuredHeadersPackage) {
  const std::vector<std::string> corpus = Corpus();
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("structured"));
  std::string inputs = "[";
  for (const std::string& text : corpus) {
    if (inputs.size() > 1) inputs += ",";
    // Quoting is needed because the corpus holds quotes, backslashes and tabs, which would
    // otherwise break the array.
    inputs += PackageForm::Quote(text);
  }
  inputs += "]";
  const base::FilePath inputs_path = dir.GetPath().Append("inputs.json");
  const base::FilePath output_path = dir.GetPath().Append("package.out");
  ASSERT_TRUE(base::WriteFile(inputs_path, inputs));
  base::Process process = base::LaunchProcess(
      {ZV_NODE_PROGRAM, ZV_HTTP_TESTDATA_DIR "/structured_headers_peer.mjs",
       ZV_STRUCTURED_HEADERS_PACKAGE, inputs_path.value(), output_path.value()},
      base::LaunchOptions());
  ASSERT_TRUE(process.IsValid());
  // Starts as a failure value, so only a reported exit code of 0 can pass the check below.
  int exit_code = -1;
  ASSERT_TRUE(process.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60),
                                             &exit_code));
  ASSERT_EQ(exit_code, 0) << "the package's peer script failed";
  std::string output;
  ASSERT_TRUE(base::ReadFileToString(output_path, &output));

  size_t lines = 0;
  size_t parsed = 0;
  size_t rfc9651_only = 0;
  for (std::string_view line : base::SplitTextViews(output, "\n", base::WhitespaceHandling::kKeepWhitespace, base::SplitResultMode::kDropEmpty)) {
    if (line.empty()) continue;
    ++lines;
    // Empty fields are kept so that the count of four holds even when one is blank. The fields are
    // views into the output string, which has to stay unchanged during the loop.
    std::vector<std::string_view> fields = base::SplitTextViews(line, "\t", base::WhitespaceHandling::kKeepWhitespace, base::SplitResultMode::kKeepEmpty);
    ASSERT_EQ(fields.size(), 4u) << line;
    // The first field is the text's index in the corpus. at() throws on an index out of range
    // instead of reading past the end.
    const std::string& text = corpus.at(std::stoul(std::string(fields[0])));
    const std::string_view kind = fields[1];
    const std::string_view package_value = fields[2];
    const std::string_view package_written = fields[3];
    SCOPED_TRACE(kind);
    SCOPED_TRACE(PackageForm::Quote(text));

    // Stays empty when this module refuses the text; the checks after the branches depend on that.
    std::optional<std::string> ours;
    std::optional<std::string> written;
    bool integral_decimal = false;
    if (kind == "item") {
      if (auto item = ParseStructuredItem(text)) {
        ours = PackageForm::Item(*item);
        written = SerializeStructuredItem(*item);
        // Wrapping the item as a member lets one function check both its value and its parameters.
        integral_decimal = HasIntegralDecimal(StructuredMember::Item(*item));
        if (written) {
      // Independent of the package: whatever this module writes must parse back to the same value,
      // including the decimals left out of the text comparison below.
      EXPECT_EQ(ParseStructuredItem(*written), item);
    }
      }
    } else if (kind == "list") {
      if (auto list = ParseStructuredList(text)) {
        ours = PackageForm::List(*list);
        written = SerializeStructuredList(*list);
        for (const StructuredMember& m : *list)
          integral_decimal |= HasIntegralDecimal(m);
        if (written) {
      EXPECT_EQ(ParseStructuredList(*written), list);
    }
      }
    } else {
      // The kinds are closed: anything but item and list must be dictionary, so an unknown kind
      // fails instead of being parsed as one.
      ASSERT_EQ(kind, "dictionary");
      if (auto dictionary = ParseStructuredDictionary(text)) {
        ours = PackageForm::Dictionary(*dictionary);
        written = SerializeStructuredDictionary(*dictionary);
        for (const auto& [key, m] : *dictionary)
          integral_decimal |= HasIntegralDecimal(m);
        if (written) {
      EXPECT_EQ(ParseStructuredDictionary(*written), dictionary);
    }
      }
    }

    // Dates and display strings came with RFC 9651; this module reads
    // RFC 8941, which refuses them.
    if (package_value.find("[\"other\",") != std::string_view::npos) {
      // The marker is searched for anywhere in the value, so a date nested in a list or a
      // parameter counts too. Quotes inside a string are escaped in JSON, so string content cannot
      // imitate it.
      ++rfc9651_only;
      EXPECT_FALSE(ours.has_value()) << *ours;
      continue;
    }
    if (package_value == "null") {
      // The package refused the text, so this module must as well. The streamed dereference is
      // evaluated only when the check fails, and then there is a value to print.
      EXPECT_FALSE(ours.has_value()) << *ours;
      continue;
    }
    ++parsed;
    ASSERT_TRUE(ours.has_value()) << "the package reads " << package_value;
    EXPECT_EQ(*ours, package_value);
    // Anything that parsed must also be writable, since the parser's limits on digits, characters
    // and keys lie within the serialiser's.
    ASSERT_TRUE(written.has_value());
    // The package has one number type, so it writes a decimal such as 1.0
    // as the integer 1; the round trip above covers those.
    if (!integral_decimal) {
      // The package's text arrives as a JSON string, so this side is quoted in the same way before
      // comparing.
      EXPECT_EQ(PackageForm::Quote(*written), package_written);
    }
  }
  // Three lines per text, one for each kind. Without this count, output that was cut short would
  // pass, as missing lines are never compared.
  EXPECT_EQ(lines, 3 * corpus.size());
  // The corpus reaches every outcome.
  EXPECT_GT(parsed, 300u);
  // Together with the count before it, this keeps the test from passing emptily, for instance if
  // corpus changes left almost nothing that parses or no dates and display strings.
  EXPECT_GT(rfc9651_only, 5u);
}

}  // namespace
}  // namespace net
