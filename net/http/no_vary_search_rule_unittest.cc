/*
 * Pins down the rule code with tables: header text to rule or error, query to canonical string,
 * and stored bytes to rule. Rule builds a rule without the parser and Describe turns a result into
 * one short line, so a table row holds plain text on both sides. Errors appear as the enum's
 * numbers, so renumbering the enum breaks these tests. Stored makes damaged records that
 * SerializeRule would not write.
 */
#include "net/http/no_vary_search_rule.h"

#include <vector>

#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

using Error = NoVarySearchParseError;

NoVarySearchRule Rule(std::set<std::string> names, bool key_order_significant,
                      bool listed_are_ignored) {
  return {std::move(names), key_order_significant, listed_are_ignored};
}

// Names come out in the set's order, so the text does not depend on the order in which the rule
// was filled.
std::string Describe(const NoVarySearchParseResult& result) {
  if (const auto* error = std::get_if<NoVarySearchParseError>(&result))
    return "error " + std::to_string(static_cast<int>(*error));
  const auto& rule = std::get<NoVarySearchRule>(result);
  std::string out = "{";
  for (const std::string& name : rule.listed_params) out += "[" + name + "]";
  out += rule.key_order_significant ? "} order" : "} no-order";
  out += rule.listed_are_ignored ? " ignored" : " only";
  return out;
}

// The spellings of the default (empty text, "params=()", "key-order=?0", "params=?0") end in error
// 1. Text that is no dictionary, such as an unclosed list or a key with a capital letter, gives
// error 2 before any key is looked at.
TEST(NoVarySearchRuleTest, ParseTable) {
  struct Case {
    const char* header;
    const char* expected;
  } cases[] = {
      {"", "error 1"},
      {"params=()", "error 1"},
      {"key-order=?0", "error 1"},
      {"key-order", "{} no-order ignored"},
      {"key-order=?1", "{} no-order ignored"},
      {"params", "{} order only"},
      {"params=?1", "{} order only"},
      {"params=?0", "error 1"},
      {"params=?1, except=()", "{} order only"},
      {"params=?1, except=(\"a\" \"b\")", "{[a][b]} order only"},
      {"except=(\"a\")", "error 7"},
      {"params=(\"a\"), except=(\"a\")", "error 7"},
      {"params=(\"b\" \"a\" \"b\")", "{[a][b]} order ignored"},
      {"params=(\"a\" tok)", "error 5"},
      {"params=1", "error 5"},
      {"params=tok", "error 5"},
      {"key-order=1", "error 4"},
      {"key-order=(?1)", "error 4"},
      {"params=?1, except=\"a\"", "error 6"},
      {"params=?1, except=(\"a\" 1)", "error 6"},
      {"params=(\"a\"", "error 2"},
      {"Params=?1", "error 2"},
      {"params=(\"a\"), other=3", "{[a]} order ignored"},
      {"params=(\"a b\" \"a+b\" \"a%20b\")", "{[a b]} order ignored"},
      {"params=(\"a\";x=1);y, key-order;z", "{[a]} no-order ignored"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Describe(ParseNoVarySearchText(c.header)), c.expected) << c.header;
}

TEST(NoVarySearchRuleTest, UnrecognizedKeysFollowTheSwitch) {
  // Samples add up over the whole process, so the test compares with the counts taken before it.
  const auto before =
      base::GetHistogramSamplesForTesting("Net.HttpNoVarySearch.HasUnrecognizedKeys");
  EXPECT_EQ(Describe(ParseNoVarySearchText("params=(\"a\"), x", true)),
            "{[a]} order ignored");
  EXPECT_EQ(Describe(ParseNoVarySearchText("params=(\"a\"), x", false)),
            "error 3");
  EXPECT_EQ(Describe(ParseNoVarySearchText("params=(\"a\")", false)),
            "{[a]} order ignored");
  auto after =
      base::GetHistogramSamplesForTesting("Net.HttpNoVarySearch.HasUnrecognizedKeys");
  // The refused text is counted too: two with an unknown key, one without.
  EXPECT_EQ(after[1] - (before.contains(1) ? before.at(1) : 0), 2);
  EXPECT_EQ(after[0] - (before.contains(0) ? before.at(0) : 0), 1);
}

TEST(NoVarySearchRuleTest, HeaderValuesAreJoined) {
  HttpResponseHeaders absent(HttpText::JoinRawHeaderBlock("HTTP/1.1 200 OK\n"));
  // No header is error 0, unlike the empty text, which is error 1 in the table above.
  EXPECT_EQ(Describe(ParseNoVarySearchHeader(absent)), "error 0");
  HttpResponseHeaders split(HttpText::JoinRawHeaderBlock(
      "HTTP/1.1 200 OK\nNo-Vary-Search: params=(\"a\")\n"
      "No-Vary-Search: key-order\n"));
  EXPECT_EQ(Describe(ParseNoVarySearchHeader(split)), "{[a]} no-order ignored");
}

TEST(NoVarySearchRuleTest, CanonicalQueries) {
  const NoVarySearchRule ordered = Rule({"x"}, true, true);
  const NoVarySearchRule unordered = Rule({"x"}, false, true);
  // Compares just the listed names and lists none, so any query reduces to nothing.
  const NoVarySearchRule whole_query = Rule({}, true, false);
  const NoVarySearchRule only_a = Rule({"a"}, true, false);
  const NoVarySearchRule spaced = Rule({"a b"}, true, true);
  // "%E2%41" is a broken sequence followed by a good "A", so one replacement character and the "A"
  // remain. "%4" is no escape, so its "%" is written as "%25" and the 4 follows.
  struct Case {
    const char* query;
    const NoVarySearchRule* rule;
    const char* canonical;
  } cases[] = {
      {"", &ordered, ""},
      {"?", &ordered, ""},
      {"?b=2&a=1", &ordered, "b=2&a=1"},
      {"?b=2&a=1", &unordered, "a=1&b=2"},
      {"?a=2&b=0&a=1", &unordered, "a=2&a=1&b=0"},
      {"?x=1&a=1&x=2", &ordered, "a=1"},
      {"?a", &ordered, "a="},
      {"?a=", &ordered, "a="},
      {"?a=%41", &ordered, "a=A"},
      {"?a=%FF", &ordered, "a=\xEF\xBF\xBD"},
      {"?a=%C3%A9", &ordered, "a=\xC3\xA9"},
      {"?a=%E2%41", &ordered, "a=\xEF\xBF\xBD" "A"},
      {"?a=%25", &ordered, "a=%25"},
      {"?a=%", &ordered, "a=%25"},
      {"?a=%4", &ordered, "a=%254"},
      {"?a=1&&b=2", &ordered, "a=1&=&b=2"},
      {"?a=x=y", &ordered, "a=x%3Dy"},
      {"?a=%26%23%2B%00", &ordered, "a=%26%23%2B%00"},
      {"?a=b+c", &ordered, "a=b c"},
      {"?q=1&a=2", &whole_query, ""},
      {"?q=1&a=2&a=3", &only_a, "a=2&a=3"},
      {"?a+b=1&c=2", &spaced, "c=2"},
      {"?a%20b=1&c=2", &spaced, "c=2"},
  };
  for (const Case& c : cases) {
    url::CanonicalURL url(std::string("https://a.test/p") + c.query);
    EXPECT_EQ(CanonicalQueryUnderRule(url, *c.rule), c.canonical) << c.query;
  }
}

TEST(NoVarySearchRuleTest, StoredForm) {
  base::SerialBuffer buffer;
  SerializeRule(Rule({"bc", "a"}, true, true), &buffer);
  // Eight fields of four bytes: tag, count 2, length 1, "a" padded with three zeros, length 2,
  // "bc" padded with two, and both flags as 1. "a" comes first although it was passed second.
  const std::vector<uint8_t> expected = {
      0xF3, 0x56, 0x10, 0xFE, 2, 0, 0, 0,   1, 0, 0, 0, 'a', 0, 0, 0,
      2,    0,    0,    0,    'b', 'c', 0, 0, 1, 0, 0, 0, 1,   0, 0, 0};
  ASSERT_EQ(buffer.payload_size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.payload(),
                                 buffer.payload() + buffer.payload_size()),
            expected);
  base::SerialBufferReader reader(buffer);
  std::optional<NoVarySearchRule> read = DeserializeRule(&reader);
  ASSERT_TRUE(read);
  EXPECT_TRUE(RuleEquals(*read, Rule({"a", "bc"}, true, true)));
  // Equal rules must hash alike, whatever order their names were given in.
  EXPECT_EQ(RuleHash(*read), RuleHash(Rule({"a", "bc"}, true, true)));
}

// Builds a stored form field by field, so damaged ones can be made.
base::SerialBuffer Stored(uint32_t tag, int32_t count,
                          const std::vector<std::string>& names,
                          std::vector<uint32_t> flags) {
  base::SerialBuffer buffer;
  buffer.WriteUInt32(tag);
  // A negative count goes in as its unsigned bit pattern, so that the signed read gets -1 back.
  buffer.WriteUInt32(static_cast<uint32_t>(count));
  for (const std::string& name : names)
    buffer.WriteBytesWithLength(name.data(), name.size());
  for (uint32_t flag : flags) buffer.WriteUInt32(flag);
  return buffer;
}

TEST(NoVarySearchRuleTest, DamagedStoredForms) {
  // The count of 1000 is followed by 16 bytes (one name and two flags), so it is refused at once.
  // A count of 2 with one name passes that test, and reading the second name fails. The flag 0x100
  // is stored as 00 01 00 00, whose first byte is 0, so it reads as false, while 2 reads as true.
  struct Case {
    const char* name;
    base::SerialBuffer buffer;
    const char* expected;  // Null: refused.
  } cases[] = {
      {"unsorted, repeated", Stored(kRuleRecordTag, 3, {"b", "a", "b"}, {1, 0}),
       "{[a][b]} order only"},
      {"flag read from its first byte", Stored(kRuleRecordTag, 0, {}, {0x100, 2}),
       "{} no-order ignored"},
      {"wrong tag", Stored(0xFE1056F4, 1, {"a"}, {1, 1}), nullptr},
      {"negative count", Stored(kRuleRecordTag, -1, {}, {1, 1}), nullptr},
      {"count beyond the bytes", Stored(kRuleRecordTag, 1000, {"a"}, {1, 1}),
       nullptr},
      {"missing name", Stored(kRuleRecordTag, 2, {"a"}, {}), nullptr},
      {"missing flag", Stored(kRuleRecordTag, 1, {"a"}, {1}), nullptr},
      {"the default rule", Stored(kRuleRecordTag, 0, {}, {1, 1}), nullptr},
  };
  for (const Case& c : cases) {
    base::SerialBufferReader reader(c.buffer);
    std::optional<NoVarySearchRule> rule = DeserializeRule(&reader);
    // Ends the test on a mismatch, so the comparison below does not meet a null `expected`.
    ASSERT_EQ(rule.has_value(), c.expected != nullptr) << c.name;
    if (rule) {
      EXPECT_EQ(Describe(*rule), c.expected) << c.name;
    }
  }
  // With no bytes at all, reading the tag already fails.
  base::SerialBufferReader empty(nullptr, 0);
  EXPECT_FALSE(DeserializeRule(&empty));
}

TEST(NoVarySearchRuleTest, EqualityAndHash) {
  EXPECT_TRUE(RuleEquals(Rule({"a"}, true, true), Rule({"a"}, true, true)));
  EXPECT_FALSE(RuleEquals(Rule({"a"}, true, true), Rule({"a"}, false, true)));
  EXPECT_FALSE(RuleEquals(Rule({"a"}, true, true), Rule({"a"}, true, false)));
  EXPECT_FALSE(RuleEquals(Rule({"a"}, true, true), Rule({"b"}, true, true)));
  // Different rules may share a hash in general; this pins one pair that differs in the order flag
  // alone.
  EXPECT_NE(RuleHash(Rule({"a"}, true, true)), RuleHash(Rule({"a"}, false, true)));
}

}  // namespace
}  // namespace net
