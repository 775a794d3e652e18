#include "webdriver/browser/fedcm_dialog_watcher.h"

#include <string>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

void Pump(ScriptedClientForTesting& scripted) {
  ASSERT_TRUE(scripted.client()->IssueCommand("Page.enable", {}).IsOk());
}

TEST(FedCmDialogWatcherTest, DialogShownThenClosed) {
  ScriptedClientForTesting scripted;
  FedCmDialogWatcher watcher(scripted.client());
  ASSERT_TRUE(watcher.EnableFedCm(scripted.client()).IsOk());
  EXPECT_EQ(1u, scripted.CountSent("FedCm.enable"));

  scripted.channel()->QueueEvent(
      "FedCm.dialogShown",
      R"({"dialogId":"d7","title":"Sign in","dialogType":"AccountChooser",
          "accounts":[{"accountId":"a1"},{"accountId":"a2"}]})");
  Pump(scripted);
  EXPECT_EQ("d7", watcher.dialog_id());
  EXPECT_EQ("Sign in", watcher.title());
  EXPECT_FALSE(watcher.subtitle().has_value());
  EXPECT_EQ("AccountChooser", watcher.dialog_type());
  EXPECT_EQ(2u, watcher.accounts().size());

  scripted.channel()->QueueEvent("FedCm.dialogClosed", R"({"dialogId":"d7"})");
  Pump(scripted);
  EXPECT_EQ("", watcher.dialog_id());
  EXPECT_EQ("", watcher.title());
  ASSERT_TRUE(watcher.subtitle().has_value());
  EXPECT_EQ("", *watcher.subtitle());
  EXPECT_EQ("", watcher.dialog_type());
  EXPECT_TRUE(watcher.accounts().empty());

  // A second dialog replaces every field, the missing ones with empties.
  scripted.channel()->QueueEvent("FedCm.dialogShown",
                                 R"({"dialogId":"d8","subtitle":"via idp",
                                     "accounts":"not a list"})");
  Pump(scripted);
  EXPECT_EQ("d8", watcher.dialog_id());
  EXPECT_EQ("", watcher.title());
  EXPECT_EQ("via idp", watcher.subtitle().value_or("<absent>"));
  EXPECT_TRUE(watcher.accounts().empty());
  scripted.client()->DropListener(&watcher);
}

TEST(FedCmDialogWatcherTest, EnableFailureReturned) {
  ScriptedClientForTesting scripted;
  FedCmDialogWatcher watcher(scripted.client());
  scripted.Script("FedCm.enable", R"(!{"code":-32000,"message":"FedCM off"})");
  CommandStatus status = watcher.EnableFedCm(scripted.client());
  EXPECT_TRUE(status.IsError());
  EXPECT_NE(std::string::npos, status.message().find("FedCM off"));
  scripted.client()->DropListener(&watcher);
}

}  // namespace
}  // namespace webdriver
