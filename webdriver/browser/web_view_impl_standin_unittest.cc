// The page object against the stand-in browser, over the debugging pipes.

#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/files/scoped_temp_dir.h"
#include "base/json/json_writer.h"
#include "base/process/launch.h"
#include "base/task/thread_task_executor.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "url/canonical_url.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/web_view_impl.h"
#include "webdriver/net/browser_pipes.h"
#include "webdriver/net/peer_process_for_testing.h"
#include "webdriver/net/pipe_connection_posix.h"

namespace webdriver {
namespace {

const base::TimeDelta kWait = base::TimeDelta::FromSeconds(60);

std::string StandinBrowser() {
  return PeerProcessForTesting::SourceRoot() +
         "/webdriver/test/standin_browser/vellum";
}

class WebViewStandinTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profile_.CreateUniqueTempDir());
    base::CommandLine command{base::FilePath(StandinBrowser())};
    base::CommandLineAppendSwitch(command, "remote-debugging-pipe");
    base::CommandLineAppendSwitchValue(command, "user-data-dir",
                                       profile_.GetPath().value());
    BrowserPipes pipes;
    base::LaunchOptions options;
    ASSERT_TRUE(pipes.CreatePipes(&options, command).IsOk());
    ASSERT_TRUE(peer_.Start(command.argv(), options));
    ASSERT_TRUE(pipes.CloseBrowserEnds().IsOk());
    ASSERT_TRUE(pipes.MakeConnection().IsOk());
    std::unique_ptr<PipeConnectionPosix> connection = pipes.TakeConnection();
    ASSERT_TRUE(connection->Connect(url::CanonicalURL()));
    ASSERT_TRUE(browser_.AttachChannel(std::move(connection)).IsOk());

    base::DictValue targets;
    Deadline deadline(kWait);
    ASSERT_TRUE(browser_
                    .IssueCommandForResultWithDeadline(
                        "Target.getTargets", base::DictValue(), &deadline,
                        &targets)
                    .IsOk());
    const base::ListValue* infos = base::DictFindList(targets, "targetInfos");
    ASSERT_TRUE(infos);
    for (const base::Value& info : *infos) {
      const base::DictValue& dict = base::ValueGetDict(info);
      if (*base::DictFindString(dict, "type") == "page")
        page_id_ = *base::DictFindString(dict, "targetId");
    }
    ASSERT_FALSE(page_id_.empty());
    base::DictValue attached;
    ASSERT_TRUE(browser_
                    .IssueCommandForResultWithDeadline(
                        "Target.attachToTarget",
                        base::DictValue()
                            .SetString("targetId", page_id_)
                            .SetBool("flatten", true),
                        &deadline, &attached)
                    .IsOk());
    const std::string* session = base::DictFindString(attached, "sessionId");
    ASSERT_TRUE(session);
    auto client = std::make_unique<DizIrireClientImpl>(page_id_, *session, false);
    client->SetPageRoot(true);
    view_ = WebViewImpl::CreatePageView(page_id_, true, nullptr, &info_,
                                        std::move(client), std::nullopt,
                                        "normal", false);
    ASSERT_TRUE(WebViewImpl::AttachClientToParent(view_.get(), &browser_).IsOk());
  }

  void TearDown() override {
    view_.reset();
    // The pipe's end makes the stand-in quit; the peer reaps it.
  }

  base::ThreadTaskExecutor executor_;
  base::ScopedTempDir profile_;
  PeerProcessForTesting peer_;
  BrowserInfo info_;
  DizIrireClientImpl browser_{"browser", "", false};
  std::string page_id_;
  std::unique_ptr<WebViewImpl> view_;
};

TEST_F(WebViewStandinTest, NavigatesEvaluatesAndPassesElements) {
  Deadline deadline(kWait);
  ASSERT_TRUE(view_->Navigate(
      "data:text/html,<p id=a>one</p><p id=b>two</p>", deadline).IsOk());
  CommandStatus status = view_->AwaitPendingNavigations("", deadline, true);
  ASSERT_TRUE(status.IsOk()) << status.message();
  bool pending = true;
  ASSERT_TRUE(view_->HasPendingNavigation(deadline, &pending).IsOk());
  EXPECT_FALSE(pending);
  std::string url;
  ASSERT_TRUE(view_->CurrentUrl(&url).IsOk());
  EXPECT_EQ(0u, url.find("data:text/html"));

  std::unique_ptr<base::Value> value;
  status = view_->EvalScript("", "document.querySelectorAll('p').length",
                             false, &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ(2, base::ValueGetIfInt(*value).value_or(-1));

  // An element comes back as a reference and goes in again as an argument.
  status = view_->RunFunction(
      "", "function() { return document.getElementById('b'); }",
      base::ListValue(), &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  const base::DictValue* reference = base::ValueGetIfDict(*value);
  ASSERT_TRUE(reference);
  const std::string* id = base::DictFindString(*reference, kW3cElementKey);
  ASSERT_TRUE(id);
  EXPECT_EQ(0u, id->find("f." + page_id_ + ".d."));

  base::ListValue args;
  args.AppendDict(base::DictClone(*reference));
  std::unique_ptr<base::Value> text;
  status = view_->RunFunction("", "function(e) { return e.textContent; }",
                              args, &text);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ("two", base::ValueGetString(*text));

  // After a new document the old reference is stale.
  ASSERT_TRUE(view_->Navigate("data:text/html,<p>three</p>", deadline).IsOk());
  ASSERT_TRUE(view_->AwaitPendingNavigations("", deadline, true).IsOk());
  status = view_->RunFunction("", "function(e) { return e.textContent; }",
                              args, &text);
  EXPECT_EQ(kStaleElementReference, status.code()) << status.message();
}

}  // namespace
}  // namespace webdriver
