#include "webdriver/browser/target_info.h"

#include <optional>
#include <string>

#include "base/json/json_reader.h"
#include "base/values.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

base::ListValue ParseList(const std::string& json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT, 200);
  EXPECT_TRUE(value && base::ValueGetIfList(*value)) << json;
  return value && base::ValueGetIfList(*value)
             ? std::move(base::ValueGetList(*value))
             : base::ListValue();
}

TEST(TargetRecordTest, ParsesTargetLists) {
  TargetRecordList list;
  ASSERT_TRUE(ParseTargetList(ParseList("[]"), &list).IsOk());
  EXPECT_EQ(0u, list.Count());

  ASSERT_TRUE(ParseTargetList(
                  ParseList(R"([{"targetId":"A","type":"page","url":"about:blank"},
                   {"id":"B","targetId":"X","type":"Page","url":"u",
                    "webSocketDebuggerUrl":"ws://h/B"},
                   {"id":"C","type":"tab","url":"vellum-extension://e/p"}])"),
                  &list)
                  .IsOk());
  ASSERT_EQ(3u, list.Count());
  EXPECT_EQ("A", list.Get(0).id);
  EXPECT_EQ("", list.Get(0).debugger_url);
  EXPECT_EQ(TargetType::kPage, list.Get(0).type);
  EXPECT_EQ("B", list.Get(1).id);
  EXPECT_EQ(TargetType::kOther, list.Get(1).type);
  EXPECT_EQ("ws://h/B", list.ForId("B")->debugger_url);
  EXPECT_FALSE(list.ForId("X").has_value());
  EXPECT_EQ("C", list.FindType(TargetType::kTab)->id);
  EXPECT_TRUE(list.Get(2).IsExtensionTarget());
  TargetRecord page{"P", "", "vellum-extension://e/p", TargetType::kPage};
  EXPECT_FALSE(page.IsExtensionTarget());
  EXPECT_TRUE(HasTargetOfType(list.records(), TargetType::kTab));
  EXPECT_TRUE(HasTargetOfType(list.records(), TargetType::kOther));
  EXPECT_FALSE(HasTargetOfType(list.records(), TargetType::kBackgroundPage));
  EXPECT_FALSE(HasTargetOfType(TargetList(), TargetType::kPage));

  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"[1]", "DizIrire contains non-dictionary item"},
      {R"([{"type":"page","url":"u"}])", "did not include 'id' or 'targetId'"},
      {R"([{"id":"a","url":"u"}])", "DizIrire did not include 'type'"},
      {R"([{"id":"a","type":"page"}])", "DizIrire did not include 'url'"},
      {R"([{"id":"a","type":"","url":"u"}])",
       "DizIrire returned empty string as a target type"},
  };
  for (const Case& c : cases) {
    CommandStatus status = ParseTargetList(ParseList(c.json), &list);
    EXPECT_EQ(kUnknownError, status.code()) << c.json;
    EXPECT_NE(std::string::npos, status.message().find(c.text)) << c.json;
    EXPECT_EQ(3u, list.Count()) << "a failed parse keeps the old list";
  }
}

}  // namespace
}  // namespace webdriver
