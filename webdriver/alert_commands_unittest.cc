/*
 * Runs the alert commands through ExecuteAlertCommand against a fake page, so the preparation
 * steps are tested along with each command. A test sets the dialog on the page, runs commands by
 * function pointer and then looks at the status, the returned value, the answers the page recorded
 * and the prompt text left in the session.
 */
#include "webdriver/alert_commands.h"

#include <string>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "gtest/gtest.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

class AlertCommandsTest : public testing::Test {
 protected:
  AlertCommandsTest() : session_("s1") {
    auto browser = std::make_unique<FakeBrowser>();
    // Kept as a plain pointer for the tests. Moving the browser into the session below changes its
    // owner but not its address.
    page_ = browser->AddView("w1");
    session_.browser = std::move(browser);
    session_.window = "w1";
  }

  using Body = CommandStatus (*)(Session*, WebView*, const base::DictValue&,
                                 std::unique_ptr<base::Value>*);
  CommandStatus Run(Body body, const char* params = "{}") {
    // Cleared first, so that a test can't mistake the value of an earlier command for that of this
    // one.
    value_.reset();
    // The params must be strict JSON for a dictionary, as the result is dereferenced directly
    // below.
    std::optional<base::DictValue> dict =
        base::JsonReadDict(params, base::JSON_READ_STRICT);
    return ExecuteAlertCommand(base::BindReusable(body), &session_, *dict,
                               &value_);
  }
  void OpenDialog(const char* type, const char* text) {
    page_->dialog_type = type;
    page_->dialog_text = text;
  }

  Session session_;
  FakeWebView* page_;
  std::unique_ptr<base::Value> value_;
};

TEST_F(AlertCommandsTest, WithoutAPrompt) {
  ASSERT_TRUE(Run(&ExecuteIsAlertOpen).IsOk());
  EXPECT_EQ(false, base::ValueGetIfBool(*value_));
  EXPECT_EQ(kNoSuchAlert, Run(&ExecuteGetAlertMessage).code());
  EXPECT_EQ(kNoSuchAlert, Run(&ExecuteAcceptAlert).code());
  // The text is valid here, since a missing one would give an invalid argument error before the
  // dialog is looked for.
  EXPECT_EQ(kNoSuchAlert, Run(&ExecuteSetAlertPrompt, R"({"text": "x"})").code());
  // The page was asked for prompts opened meanwhile each time.
  EXPECT_EQ(4, page_->pump_count);
}

TEST_F(AlertCommandsTest, PromptTextGoesWithTheAnswer) {
  OpenDialog("prompt", "name?");
  // The blocked navigation wait ("unexpected alert open") is no failure.
  ASSERT_TRUE(Run(&ExecuteGetAlertMessage).IsOk());
  EXPECT_EQ("name?", base::ValueGetString(*value_));
  EXPECT_EQ("invalid argument: missing or invalid 'text'",
            Run(&ExecuteSetAlertPrompt, R"({"text": 1})").message());
  ASSERT_TRUE(Run(&ExecuteSetAlertPrompt, R"({"text": "Ann"})").IsOk());
  ASSERT_TRUE(Run(&ExecuteAcceptAlert).IsOk());
  ASSERT_EQ(1u, page_->dialog_answers.size());
  EXPECT_TRUE(page_->dialog_answers[0].first);
  EXPECT_EQ("Ann", page_->dialog_answers[0].second);
  EXPECT_FALSE(session_.prompt_text);

  // The text is forgotten even when answering fails.
  session_.prompt_text = "left over";
  // The accept above has already used up the dialog, so this answer fails, yet the left over text
  // must go.
  EXPECT_EQ(kNoSuchAlert, Run(&ExecuteDismissAlert).code());
  EXPECT_FALSE(session_.prompt_text);
}

TEST_F(AlertCommandsTest, TextOnlyForPrompts) {
  struct Case {
    const char* type;
    int32_t code;
    const char* message;
  } cases[] = {
      {"alert", kElementNotInteractable,
       "element not interactable: User dialog does not have a text box input "
       "field."},
      {"confirm", kElementNotInteractable,
       "element not interactable: User dialog does not have a text box input "
       "field."},
      {"beforeunload", kUnsupportedOperation,
       "unsupported operation: Text can only be sent to window.prompt dialogs."},
  };
  // The first two types share one error, while "beforeunload" gets the other. In each case the
  // refused text must not stay in the session.
  for (const Case& test : cases) {
    OpenDialog(test.type, "t");
    CommandStatus status = Run(&ExecuteSetAlertPrompt, R"({"text": "x"})");
    EXPECT_EQ(test.code, status.code()) << test.type;
    EXPECT_EQ(test.message, status.message());
    EXPECT_FALSE(session_.prompt_text);
  }
  // The "beforeunload" dialog of the last round is still open, as refusing the text doesn't close
  // it.
  ASSERT_TRUE(Run(&ExecuteDismissAlert).IsOk());
  EXPECT_FALSE(page_->dialog_answers.back().first);
}

}  // namespace
}  // namespace webdriver
