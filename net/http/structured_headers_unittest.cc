#include "net/http/structured_headers.h"

#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

using Type = StructuredItem::Type;

TEST(StructuredHeadersTest, Items) {
  struct Case {
    const char* text;
    bool ok;
    Type type;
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
    ASSERT_EQ(item.has_value(), c.ok) << c.text;
    if (!item) continue;
    EXPECT_EQ(item->item.type, c.type) << c.text;
    EXPECT_EQ(item->item.text, c.item_text) << c.text;
  }
  EXPECT_EQ(ParseStructuredItem("-42")->item.integer, -42);
  EXPECT_EQ(ParseStructuredItem("1.5")->item.decimal, 1.5);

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
  auto item_text = [](const StructuredItem& item) {
    if (item.type == Type::kBoolean) return std::string(item.boolean ? "?1" : "?0");
    if (item.type == Type::kInteger) return std::to_string(item.integer);
    return item.text;
  };
  std::string out;
  for (const auto& [key, member] : dictionary) {
    if (!out.empty()) out += " ";
    out += key + "=";
    if (member.is_inner_list) out += "(";
    for (size_t i = 0; i < member.items.size(); ++i) {
      if (i) out += ",";
      out += item_text(member.items[i].item);
      for (const auto& parameter : member.items[i].parameters)
        out += "'" + parameter.first;
    }
    if (member.is_inner_list) out += ")";
    if (!member.parameters.empty()) out += ";" + member.parameters[0].first;
  }
  return out;
}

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
    ASSERT_EQ(dictionary.has_value(), c.described != nullptr) << c.text;
    if (dictionary) {
      EXPECT_EQ(Describe(*dictionary), c.described) << c.text;
    }
  }
}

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
    StructuredDictionary as_members;
    for (StructuredMember& member : *list)
      as_members.emplace_back("m", std::move(member));
    EXPECT_EQ(Describe(as_members), c.described) << c.text;
  }
}

TEST(StructuredHeadersTest, StorageAccessRetry) {
  struct Case {
    const char* value;  // Null: no header.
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
    if (c.value) text += std::string("Activate-Storage-Access: ") + c.value;
    HttpResponseHeaders headers(HttpText::JoinRawHeaderBlock(text));
    EXPECT_EQ(headers.AllowsStorageAccessRetry(c.origin), c.allowed)
        << (c.value ? c.value : "none");
  }
}

}  // namespace
}  // namespace net
