/*
 * Drives RunWindowCommand with small stub commands against a scripted page and checks what it adds
 * around them: navigation waits before and after, retries, answers to open dialogs and the
 * translation of status codes. Most stubs count their runs through a bound pointer, which tells a
 * skipped command from one that ran once or three times. The tests script the fixture's session_,
 * browser_ and page_ before a run, then read back what the page recorded. The last two tests cover
 * XPath string quoting and the parameter checks of the passthrough commands and ExecuteType.
 */
#include "webdriver/window_commands.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

// Each row holds the status the command returns, how often it must run, the code the caller gets
// and whether the session must fall back out of its frames. The first three codes are retried, and
// after the third run all end as kTimeout with the frames cleared. The rest run once:
// kUnexpectedAlertOpen becomes kOk, 105 becomes kUnexpectedAlertOpen, and the others come back
// unchanged.
TEST_F(WindowCommandsTest, FrameRetriesAndMapsCommandStatuses) {
  struct Case {
    int32_t code;
    int expected_runs;
    int32_t expected_code;
    bool frame_reset;
  } cases[] = {
      {kNoSuchExecutionContext, 3, kTimeout, true},
      {kAbortedByNavigation, 3, kTimeout, true},
      {kTimeout, 3, kTimeout, true},
      {kDisconnected, 1, kDisconnected, false},
      {kTargetDetached, 1, kTargetDetached, false},
      {kUnexpectedAlertOpen, 1, kOk, false},
      {105, 1, kUnexpectedAlertOpen, false},
      {kNoSuchElement, 1, kNoSuchElement, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Every row must start inside exactly one sub-frame. Without the switch, frames would be empty
    // from the start and the check for the reset would prove nothing.
    session_.frames.clear();
    session_.SwitchToSubFrame("frame-1", "marker");
    int runs = 0;
    // The lambda captures nothing; the counter and the code are bound as its leading arguments.
    // The counter is bound by address, so it has to outlive the command, and both live for one
    // pass of the loop.
    WindowCommand command = base::BindReusable(
        [](int* runs, int32_t code, Session*, WebView*, const base::DictValue&,
           std::unique_ptr<base::Value>*, Deadline*) {
          ++*runs;
          return CommandStatus(code, "details");
        },
        &runs, c.code);
    std::unique_ptr<base::Value> value;
    CommandStatus status =
        RunWindowCommand(command, &session_, base::DictValue(), &value);
    EXPECT_EQ(c.expected_runs, runs);
    EXPECT_EQ(c.expected_code, status.code());
    EXPECT_EQ(c.frame_reset, session_.frames.empty());
    // Translating a code must not lose the command's own text, so "details" has to appear in the
    // final message for these two.
    if (c.code == kNoSuchExecutionContext || c.code == 105) {
      EXPECT_NE(std::string::npos, status.message().find("details"));
    }
    // The whole message is compared here: three runs must not stack up prefixes or add text of
    // their own.
    if (c.code == kTimeout) {
      EXPECT_EQ("timeout: details", status.message());
    }
  }
}

// The stub stores 7 as its result, so the value shows whether the command ran behind the dialog
// handling.
TEST_F(WindowCommandsTest, FrameAnswersOpenDialogsByPolicy) {
  WindowCommand ok = base::BindReusable(
      [](Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>* value, Deadline*) {
        *value = base::ValueNewOnHeap(base::ValueFromInt(7));
        return CommandStatus();
      });
  std::unique_ptr<base::Value> value;
  // The W3C default: dismiss and tell the client; the command does not run.
  page_->dialog_type = "alert";
  page_->dialog_text = "hi";
  CommandStatus status =
      RunWindowCommand(ok, &session_, base::DictValue(), &value);
  EXPECT_EQ(kUnexpectedAlertOpen, status.code());
  EXPECT_EQ("unexpected alert open: {Alert text : hi}", status.message());
  ASSERT_EQ(1u, page_->dialog_answers.size());
  // The first half of an answer is whether the dialog was accepted, the second the optional prompt
  // text.
  EXPECT_FALSE(page_->dialog_answers[0].first);
  EXPECT_FALSE(value);

  // Accept without notice: answered with the pending prompt text, then run.
  session_.unhandled_prompt_behavior.prompt = {PromptHandlerType::kAccept,
                                               false};
  // Only the policy for prompt dialogs was changed above. Its false switches off the notice, which
  // is why the same command now returns success instead of kUnexpectedAlertOpen.
  session_.prompt_text = "typed";
  page_->dialog_type = "prompt";
  status = RunWindowCommand(ok, &session_, base::DictValue(), &value);
  EXPECT_TRUE(status.IsOk()) << status.message();
  // The list still holds the dismissal from the first call, so a size of 2 means one new answer.
  ASSERT_EQ(2u, page_->dialog_answers.size());
  EXPECT_TRUE(page_->dialog_answers[1].first);
  EXPECT_EQ("typed", page_->dialog_answers[1].second.value_or(""));
  ASSERT_TRUE(value);
  EXPECT_EQ("7", ToJson(*value));
}

// The results in navigation_results are used up in order by the waits: the first entry belongs to
// the wait before the command, the second to the one after it.
TEST_F(WindowCommandsTest, FrameReportsNavigationFailures) {
  int runs = 0;
  WindowCommand count = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus();
      },
      &runs);
  std::unique_ptr<base::Value> value;
  // Before the command: it does not run.
  page_->navigation_results = {CommandStatus::Timeout("loading")};
  EXPECT_EQ(kTimeout,
            RunWindowCommand(count, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(0, runs);
  // After a successful command: the wait's error replaces the success.
  page_->navigation_results = {CommandStatus(), CommandStatus::Timeout("x")};
  EXPECT_EQ(kTimeout,
            RunWindowCommand(count, &session_, base::DictValue(), &value).code());
  // The counter was not reset after the first call, which left it at 0, so this 1 comes from the
  // second call alone.
  EXPECT_EQ(1, runs);
  // A failing command with a navigation pending runs again.
  page_->pending_navigation = true;
  // kNoSuchElement by itself is not retried; the pending navigation makes the difference. After
  // the third run the command's own code is returned, not kTimeout.
  WindowCommand fail = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus::NoSuchElement();
      },
      &runs);
  runs = 0;
  EXPECT_EQ(kNoSuchElement,
            RunWindowCommand(fail, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(3, runs);
}

// A page opened with the page-load strategy that does not wait for loads.
class LoadlessPage : public TestPage {
 public:
  bool DoesNotWaitForLoads() override { return true; }
};

// The same kUnknownError with the same message is run against two kinds of page. It counts as a
// lost target worth retrying only where the page does not wait for loads: 1 run on the ordinary
// page, 3 on the other.
TEST_F(WindowCommandsTest, FrameRetriesLostTargetsOnlyWithoutLoadWaits) {
  int runs = 0;
  WindowCommand lost = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus::UnknownError(
            "Inspected target navigated or closed");
      },
      &runs);
  std::unique_ptr<base::Value> value;
  // A page that waits for loads: an ordinary error, run once.
  EXPECT_EQ(kUnknownError,
            RunWindowCommand(lost, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(1, runs);

  // page_ pointed at the view being removed, so it is cleared and the test goes on with the
  // pointer AddView returns. AddView takes over ownership of the new page.
  browser_->RemoveView("page");
  page_ = nullptr;
  LoadlessPage* loadless = browser_->AddView(std::make_unique<LoadlessPage>());
  runs = 0;
  // Unlike the retried codes of the first test, this one keeps its code after the last run.
  EXPECT_EQ(kUnknownError,
            RunWindowCommand(lost, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(3, runs);
  // Three waits before the runs and the final one.
  EXPECT_EQ(4, loadless->navigation_waits);
}

// A page that does not answer the check for a pending navigation (a script
// in an endless loop), with the deadline the check was given.
class SilentPage : public TestPage {
 public:
  CommandStatus HasPendingNavigation(const Deadline& deadline,
                                     bool* pending) override {
    // Copied, so the test can still read the deadline after RunWindowCommand has returned.
    check_deadlines.push_back(deadline);
    *pending = false;
    // The output says that nothing is pending while the status says that the check failed. Code
    // that looked only at the output would go on to the final wait, and the test would count a
    // second wait.
    return CommandStatus::Timeout(
        "Timed out receiving message from renderer: 3.000");
  }
  std::vector<Deadline> check_deadlines;
};

// After a failed command the check for a pending navigation is bounded by a
// few seconds; a page that leaves it unanswered gets the command's own
// failure back at once, with no final wait that would wait on it again.
TEST_F(WindowCommandsTest, SilentPageAfterAFailedCommandReturnsItsFailure) {
  browser_->RemoveView("page");
  page_ = nullptr;
  SilentPage* silent = browser_->AddView(std::make_unique<SilentPage>());
  int runs = 0;
  WindowCommand script = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus::ScriptTimeout();
      },
      &runs);
  std::unique_ptr<base::Value> value;
  CommandStatus status =
      RunWindowCommand(script, &session_, base::DictValue(), &value);
  EXPECT_EQ(kScriptTimeout, status.code()) << status.message();
  EXPECT_EQ(1, runs);
  // This is the wait before the command; a final wait would make it 2.
  EXPECT_EQ(1, silent->navigation_waits);
  ASSERT_EQ(1u, silent->check_deadlines.size());
  // An unlimited deadline would let a silent page hold up the command for good, so the test first
  // asks for a limit and then for its size.
  EXPECT_TRUE(silent->check_deadlines[0].HasLimit());
  EXPECT_LE(silent->check_deadlines[0].Duration(),
            base::TimeDelta::FromSeconds(3));
}

TEST_F(WindowCommandsTest, LostConnectionSkipsTheFinalWait) {
  for (int32_t code : {kDisconnected, kTargetDetached}) {
    SCOPED_TRACE(code);
    WindowCommand command = base::BindReusable(
        [](int32_t code, Session*, WebView*, const base::DictValue&,
           std::unique_ptr<base::Value>*, Deadline*) {
          return CommandStatus(code);
        },
        code);
    // Both codes use the same page, so the counter starts again for each; otherwise the second
    // round would end at 2. Assigning the whole list below likewise replaces results left over
    // from the first round.
    page_->navigation_waits = 0;
    // The final wait would fail; it must not be asked.
    page_->navigation_results = {CommandStatus(), CommandStatus::Timeout()};
    std::unique_ptr<base::Value> value;
    EXPECT_EQ(code,
              RunWindowCommand(command, &session_, base::DictValue(), &value)
                  .code());
    EXPECT_EQ(1, page_->navigation_waits);
  }
}

// The session names a window for which the browser has no view. The lookup must fail before the
// command is reached, so the counter stays at 0.
TEST_F(WindowCommandsTest, FrameNeedsACurrentWindow) {
  session_.window = "gone";
  int runs = 0;
  WindowCommand count = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus();
      },
      &runs);
  std::unique_ptr<base::Value> value;
  EXPECT_EQ(kNoSuchWindow,
            RunWindowCommand(count, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(0, runs);
}

// XPath 1.0 string literals have no escapes, so the quote character depends on the text: double
// quotes unless the text contains one, then single quotes, and concat when it contains both kinds.
// For a"b'c the text is split at the double quote into "a", '"' and "b'c". A text that starts with
// a double quote gives an empty first piece.
TEST(XPathStringLiteralTest, QuotesEveryText) {
  struct Case {
    const char* text;
    const char* literal;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"x\"", "'say \"x\"'"},
      {"it's", "\"it's\""},
      {"a\"b'c", "concat(\"a\", '\"', \"b'c\")"},
      {"\"'", "concat(\"\", '\"', \"'\")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.literal, XPathStringLiteral(c.text)) << c.text;
}

// Rows with an error must be refused before anything reaches the page; rows without one must send
// exactly one command. The web socket rows show that an id of 0, a fractional -1.5 and a missing
// id are all refused with the same message.
TEST_F(WindowCommandsTest, PassthroughChecksItsParameters) {
  struct Case {
    Body body;
    const char* params;
    const char* error;  // null: sent
  } cases[] = {
      {&ExecuteSendCommand, "{}", "command not passed"},
      {&ExecuteSendCommand, R"({"cmd": "Page.enable"})", "params not passed"},
      {&ExecuteSendCommand, R"({"cmd": "Page.enable", "params": {}})", nullptr},
      {&ExecuteSendCommandAndGetResult, R"({"cmd": "A.b", "params": {"x": 1}})",
       nullptr},
      {&ExecuteSendCommandFromWebSocket,
       R"({"method": "A.b", "params": {}, "id": 0})",
       "command id must be negative"},
      {&ExecuteSendCommandFromWebSocket,
       R"({"method": "A.b", "params": {}, "id": -1.5})",
       "command id must be negative"},
      {&ExecuteSendCommandFromWebSocket, R"({"method": "A.b", "params": {}})",
       "command id must be negative"},
      {&ExecuteType, R"({"value": "abc"})", "'value' must be a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Cleared for each row so that the expected 0 or 1 does not include commands from earlier
    // rows.
    page_->sent.clear();
    CommandStatus status = Run(c.body, c.params);
    if (c.error) {
      EXPECT_EQ(std::string("invalid argument: ") + c.error, status.message());
      EXPECT_TRUE(page_->sent.empty());
    } else {
      EXPECT_TRUE(status.IsOk());
      EXPECT_EQ(1u, page_->sent.size());
    }
  }
  // The table checks only that a command was sent. This call checks that the page's reply also
  // comes back as the result value.
  ASSERT_TRUE(Run(&ExecuteSendCommandAndGetResult,
                  R"({"cmd": "A.b", "params": {}})")
                  .IsOk());
  EXPECT_EQ(R"({"answered":"A.b"})", ValueJson());
}

}  // namespace
}  // namespace webdriver
