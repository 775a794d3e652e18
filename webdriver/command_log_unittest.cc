#include "webdriver/command_log.h"

#include <string>

#include "base/json/json_reader.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

TEST(CommandLogTest, TypedTextAndFilesStayOutOfTheLog) {
  struct Case {
    const char* command;
    const char* params;
    const char* secret;  // must not appear
    const char* kept;    // must appear
  } cases[] = {
      {"TypeElement", R"({"id": "e1", "text": "hunter2", "value": ["h"]})",
       "hunter2", "e1"},
      {"Type", R"({"value": ["s3cret"]})", "s3cret", "[redacted, 6 bytes]"},
      {"SetAlertPrompt", R"({"text": "pin 1234"})", "1234", "[redacted"},
      {"PerformActions",
       R"({"actions": [{"type": "key", "actions":
           [{"type": "keyDown", "value": "q"}, {"type": "keyUp", "value": "q"}]}]})",
       R"("q")", "keyDown"},
      {"UploadFile", R"({"file": "UEsDBBQAAAAIAA=="})", "UEsDBBQ", "[redacted"},
      {"AddCredential", R"({"privateKey": "MIGHAgEAMBMGByqGSM49"})",
       "MIGHAgEAMBMG", "privateKey"},
      {"Navigate", R"({"url": "http://a/"})", "[redacted", "http://a/"},
      {"Navigate", R"({"url": "http://user:pass@a/"})", "pass",
       "http://***:***@a/"},
      {"AddCookie", R"({"cookie": {"name": "sid", "value": "s3cr"}})", "s3cr",
       "redacted>"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.command);
    std::optional<base::DictValue> params =
        base::JsonReadDict(test.params, base::JSON_READ_STRICT);
    ASSERT_TRUE(params);
    std::string text = CommandParamsForLog(test.command, *params);
    EXPECT_EQ(std::string::npos, text.find(test.secret)) << text;
    EXPECT_NE(std::string::npos, text.find(test.kept)) << text;
  }
}

TEST(CommandLogTest, ResultsKeepCookieValuesAndUrlCredentialsOut) {
  struct Case {
    const char* command;
    const char* result;
    const char* masked;  // must appear where the secret was
  } cases[] = {
      {"GetCurrentUrl", R"("http://user:s3cr@a/")", "http://***:***@a/"},
      {"GetCookies", R"([{"name": "sid", "value": "s3cr"}, {"value": "s3cr"}])",
       "redacted>"},
      {"GetNamedCookie", R"({"name": "sid", "value": "s3cr"})", "redacted>"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.command);
    std::optional<base::Value> result =
        base::JsonReadValue(test.result, base::JSON_READ_STRICT);
    ASSERT_TRUE(result);
    const std::string text = CommandResultForLog(test.command, *result);
    EXPECT_EQ(std::string::npos, text.find("s3cr")) << text;
    EXPECT_NE(std::string::npos, text.find(test.masked)) << text;
  }
  // A script result is whatever the page returned, not a cookie.
  std::optional<base::Value> script =
      base::JsonReadValue(R"({"value": "v"})", base::JSON_READ_STRICT);
  ASSERT_TRUE(script);
  EXPECT_NE(std::string::npos,
            CommandResultForLog("ExecuteScript", *script).find("\"v\""));
}

}  // namespace
}  // namespace webdriver
