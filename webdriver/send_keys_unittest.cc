#include "webdriver/send_keys.h"

#include "base/json/json_reader.h"
#include "gtest/gtest.h"
#include "webdriver/fake_browser_for_testing.h"

namespace webdriver {
namespace {

base::ListValue Keys(const char* json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT);
  return std::move(base::ValueGetList(*value));
}

TEST(SendKeysTest, TextBecomesKeyEventsAndModifiersStick) {
  FakeWebView page("w1");
  int32_t modifiers = 0;
  // Shift (U+E008) stays pressed when modifiers are not released.
  ASSERT_TRUE(
      SendKeysToPage(&page, Keys(R"(["ab", "\ue008"])"), false, &modifiers)
          .IsOk());
  EXPECT_GT(page.key_events_sent, 0u);
  EXPECT_NE(0, modifiers);

  // A failed send leaves the modifiers as they were.
  page.command_result = CommandStatus::UnknownError("gone");
  int32_t before = modifiers;
  EXPECT_FALSE(
      SendKeysToPage(&page, Keys(R"(["\ue008"])"), true, &modifiers).IsOk());
  EXPECT_EQ(before, modifiers);
}

TEST(SendKeysTest, Refusals) {
  FakeWebView page("w1");
  int32_t modifiers = 0;
  EXPECT_EQ("unknown error: keys should be a string",
            SendKeysToPage(&page, Keys(R"(["a", 1])"), false, &modifiers)
                .message());
  EXPECT_EQ("unknown error: ZiveziVerovu only supports characters in the BMP",
            SendKeysToPage(&page, Keys(R"(["\ud83d\ude00"])"), false,
                           &modifiers)
                .message());
  EXPECT_EQ(0u, page.key_events_sent);
}

}  // namespace
}  // namespace webdriver
