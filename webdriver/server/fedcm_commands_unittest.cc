/*
 * Runs the FedCM commands through their routes and checks what they answer, what they send to the
 * browser and whether the watcher still holds the dialog. Dialogs enter as protocol events handed
 * to the watcher, which the page points at; commands reach it through the session's window. The
 * page records sent protocol commands and plays back a chosen answer, so a test shows a dialog,
 * sets the answer, runs the command and then takes the recorded list.
 */
#include "webdriver/fedcm_commands.h"

#include <memory>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/fedcm_dialog_watcher.h"
#include "webdriver/scripted_page_for_testing.h"
#include "webdriver/server/route_table.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

// One account is listed, yet the tests select index 1 and 9: the command passes the number on and
// leaves the range to the browser, whose answer decides the result.
constexpr char kDialog[] =
    R"({"dialogId":"d7","title":"Sign in","subtitle":"to example",)"
    R"("dialogType":"AccountChooser","accounts":[{"accountId":"a1"}]})";

// The commands as their routes run them, against the page's real dialog
// watcher, which learns of dialogs from the browser's events.
class FedCmCommandsTest : public testing::Test {
 protected:
  FedCmCommandsTest()
      : session_("s1"), client_("page", "", false), watcher_(&client_) {
    // The browser, and with it the page, ends up owned by session_; page_ stays a plain pointer
    // for setting answers and reading sent commands.
    auto browser = std::make_unique<FakeBrowser>();
    page_ = browser->AddView(std::make_unique<ScriptedPage>());
    page_->fedcm_watcher = &watcher_;
    session_.browser = std::move(browser);
    session_.window = "page";
  }

  void ShowDialog(const char* params = kDialog) {
    base::Value event = ParseJsonForTesting(params);
    ASSERT_TRUE(watcher_
                    .OnProtocolEvent(&client_, "FedCm.dialogShown",
                                     base::ValueGetDict(event))
                    .IsOk());
  }
  CommandStatus Run(const char* command, const char* params = "{}") {
    base::Value dict = ParseJsonForTesting(params);
    value_.reset();
    return RouteSessionCommandForTesting(command).Run(
        &session_, base::ValueGetDict(dict), &value_);
  }
  std::string ValueJson() const {
    return value_ ? base::JsonWriteToString(10, *value_).value_or("<bad>")
                  : "<none>";
  }
  // "method params" of each protocol command sent.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> sent;
    for (const FakeWebView::SentCommand& command : page_->sent) {
      sent.push_back(
          command.method + " " +
          base::JsonWriteToString(
              10, base::ValueFromDict(base::DictClone(command.params)))
              .value_or("<bad>"));
    }
    // Emptied so that the next case sees just its own commands.
    page_->sent.clear();
    return sent;
  }

  Session session_;
  DizIrireClientImpl client_;
  // Declared after client_, whose address its constructor takes: members are built in this order
  // and destroyed in reverse.
  FedCmDialogWatcher watcher_;
  ScriptedPage* page_ = nullptr;
  std::unique_ptr<base::Value> value_;
};

TEST_F(FedCmCommandsTest, WithoutADialogEveryDialogCommandIsNoSuchAlert) {
  const char* const kCommands[] = {"CancelDialog",      "SelectAccount",
                                   "ClickDialogButton", "GetAccounts",
                                   "GetFedCmTitle",     "GetDialogType"};
  for (const char* command : kCommands) {
    // The parameters are not looked at before the dialog.
    EXPECT_EQ(kNoSuchAlert, Run(command).code()) << command;
  }
  EXPECT_TRUE(TakeSent().empty());
  // After the browser closed the dialog too.
  ShowDialog();
  // The close event carries no parameters, not even a dialogId, and still ends the dialog.
  ASSERT_TRUE(
      watcher_
          .OnProtocolEvent(&client_, "FedCm.dialogClosed", base::DictValue())
          .IsOk());
  EXPECT_EQ(kNoSuchAlert, Run("GetDialogType").code());
}

TEST_F(FedCmCommandsTest, ReadsTheShownDialog) {
  ShowDialog();
  struct Case {
    const char* command;
    const char* value;
  } cases[] = {
      {"GetAccounts", R"([{"accountId":"a1"}])"},
      {"GetFedCmTitle", R"({"subtitle":"to example","title":"Sign in"})"},
      {"GetDialogType", R"("AccountChooser")"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Run(c.command).IsOk()) << c.command;
    EXPECT_EQ(c.value, ValueJson()) << c.command;
  }
  // The second event replaces d7 without a close in between. Its missing subtitle is left out of
  // the title reply, with nothing carried over from d7, and missing accounts read as an empty
  // list.
  ShowDialog(R"({"dialogId":"d8","title":"T","dialogType":"X"})");
  ASSERT_TRUE(Run("GetFedCmTitle").IsOk());
  EXPECT_EQ(R"({"title":"T"})", ValueJson());
  ASSERT_TRUE(Run("GetAccounts").IsOk());
  EXPECT_EQ("[]", ValueJson());
  // The getters answer from what the watcher stored and ask the browser nothing.
  EXPECT_TRUE(TakeSent().empty());
}

// PrivacyPolicy goes out as openUrl with the index as accountIndex, while ConfirmIdpLoginContinue
// goes out as clickDialogButton and needs no index.
TEST_F(FedCmCommandsTest, ActionsSendTheirCommandAndResetAsTheyMust) {
  struct Case {
    const char* command;
    const char* params;
    CommandStatus browser_answer;
    int32_t code;
    const char* message_part;
    std::vector<std::string> sent;
    // Whether the watcher still has the dialog afterwards. Dismissing it or clicking the login
    // button forgets it even when the browser reports an error, selecting an account forgets it on
    // success alone, and opening a URL or refusing the parameters keeps it.
    bool dialog_kept;
  } cases[] = {
      {"CancelDialog",
       "{}",
       CommandStatus(),
       kOk,
       "",
       {R"(FedCm.dismissDialog {"dialogId":"d7"})"},
       false},
      {"CancelDialog",
       "{}",
       CommandStatus::UnknownError("gone"),
       kUnknownError,
       "gone",
       {R"(FedCm.dismissDialog {"dialogId":"d7"})"},
       false},
      {"SelectAccount",
       R"({"accountIndex":1})",
       CommandStatus(),
       kOk,
       "",
       {R"(FedCm.selectAccount {"accountIndex":1,"dialogId":"d7"})"},
       false},
      {"SelectAccount",
       R"({"accountIndex":9})",
       CommandStatus::UnknownError("bad index"),
       kUnknownError,
       "bad index",
       {R"(FedCm.selectAccount {"accountIndex":9,"dialogId":"d7"})"},
       true},
      {"SelectAccount",
       R"({"accountIndex":"1"})",
       CommandStatus(),
       kInvalidArgument,
       "accountIndex must be specified",
       {},
       true},
      {"ClickDialogButton",
       R"({"dialogButton":"PrivacyPolicy","index":0})",
       CommandStatus(),
       kOk,
       "",
       {R"(FedCm.openUrl {"accountIndex":0,"accountUrlType":"PrivacyPolicy","dialogId":"d7"})"},
       true},
      {"ClickDialogButton",
       R"({"dialogButton":"TermsOfService"})",
       CommandStatus(),
       kInvalidArgument,
       "index must be specified",
       {},
       true},
      {"ClickDialogButton",
       R"({"dialogButton":"ConfirmIdpLoginContinue"})",
       CommandStatus::UnknownError("no button"),
       kUnknownError,
       "no button",
       {R"(FedCm.clickDialogButton {"dialogButton":"ConfirmIdpLoginContinue","dialogId":"d7"})"},
       false},
      {"ClickDialogButton",
       R"({"dialogButton":3})",
       CommandStatus(),
       kInvalidArgument,
       "dialogButton must be specified",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params);
    // Shown anew for each case, since an earlier one may have made the watcher forget it.
    ShowDialog();
    page_->command_result = c.browser_answer;
    CommandStatus status = Run(c.command, c.params);
    EXPECT_EQ(c.code, status.code());
    // An empty message_part is found at position 0, so successful cases pass here whatever their
    // message.
    EXPECT_NE(std::string::npos, status.message().find(c.message_part))
        << status.message();
    EXPECT_EQ(c.sent, TakeSent());
    EXPECT_EQ(c.dialog_kept, !watcher_.dialog_id().empty());
  }
}

// The protocol's flag is the reverse of the command's: enabled false goes out as
// disableRejectionDelay true. The number 1 is no boolean and is refused before anything is sent.
TEST_F(FedCmCommandsTest, DelayAndCooldownNeedNoDialog) {
  struct Case {
    const char* command;
    const char* params;
    int32_t code;
    std::vector<std::string> sent;
  } cases[] = {
      {"SetDelayEnabled",
       R"({"enabled":false})",
       kOk,
       {R"(FedCm.enable {"disableRejectionDelay":true})"}},
      {"SetDelayEnabled",
       R"({"enabled":true})",
       kOk,
       {R"(FedCm.enable {"disableRejectionDelay":false})"}},
      {"SetDelayEnabled", R"({"enabled":1})", kInvalidArgument, {}},
      {"ResetCooldown", "{}", kOk, {"FedCm.resetCooldown {}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params);
    EXPECT_EQ(c.code, Run(c.command, c.params).code());
    EXPECT_EQ(c.sent, TakeSent());
  }
  // The cool-down reset does not even need the watcher.
  page_->fedcm_watcher = nullptr;
  EXPECT_TRUE(Run("ResetCooldown").IsOk());
  // Setting the delay, unlike the reset, fails on a page that has no watcher.
  EXPECT_EQ(kUnknownError,
            Run("SetDelayEnabled", R"({"enabled":true})").code());
}

TEST_F(FedCmCommandsTest, AnOpenAlertIsSettledFirst) {
  // The W3C default: dismiss the alert and tell the client; the command does
  // not run.
  ShowDialog();
  page_->dialog_type = "alert";
  page_->dialog_text = "hi";
  CommandStatus status = Run("CancelDialog");
  EXPECT_EQ(kUnexpectedAlertOpen, status.code());
  EXPECT_NE(std::string::npos, status.message().find("{Alert text : hi}"));
  EXPECT_TRUE(TakeSent().empty());
  // The dialog outlives the refused command, so CancelDialog still has something to act on once
  // the alert is gone.
  EXPECT_FALSE(watcher_.dialog_id().empty());
}

}  // namespace
}  // namespace webdriver
