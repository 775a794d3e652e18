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

}  // namespace
}  // namespace webdriver
