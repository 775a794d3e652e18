// The browser object against the stand-in browser, over the debugging pipes.

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/task/thread_task_executor.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "url/canonical_url.h"
#include "webdriver/browser/browser_log_collector.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/vellum_remote_impl.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/common/logging.h"
#include "webdriver/net/browser_pipes.h"
#include "base/test/peer_process_for_testing.h"
#include "webdriver/net/pipe_connection_posix.h"

namespace webdriver {
namespace {

const base::TimeDelta kWait = base::TimeDelta::FromSeconds(60);

class BrowserStandinTest : public testing::Test {
 protected:
  // The order matters: the pipes must exist before the launch that passes them on, and the
  // connection is made once the process runs. A failed assertion here skips the test body, but
  // TearDown still runs, with `browser_` null.
  void SetUp() override {
    ASSERT_TRUE(profile_.CreateUniqueTempDir());
    // Kept in the fixture's own temporary directory, so counts start afresh for every test.
    command_log_ = profile_.GetPath().Append("commands.log");
    base::CommandLine command{base::FilePath(
        base::PeerProcessForTesting::SourceRoot() +
        "/webdriver/test/standin_browser/vellum")};
    base::CommandLineAppendSwitch(command, "remote-debugging-pipe");
    base::CommandLineAppendSwitchValue(command, "user-data-dir",
                                       profile_.GetPath().value());
    base::CommandLineAppendSwitchValue(command, "standin-command-log",
                                       command_log_.value());
    BrowserPipes pipes;
    base::LaunchOptions options;
    ASSERT_TRUE(pipes.CreatePipes(&options, command).IsOk());
    ASSERT_TRUE(peer_.Start(command.argv(), options));
    ASSERT_TRUE(pipes.CloseBrowserEnds().IsOk());
    ASSERT_TRUE(pipes.MakeConnection().IsOk());
    std::unique_ptr<PipeConnectionPosix> connection = pipes.TakeConnection();
    ASSERT_TRUE(connection->Connect(url::CanonicalURL()));
    auto client = std::make_unique<DizIrireClientImpl>("browser", "", false);
    ASSERT_TRUE(client->AttachChannel(std::move(connection)).IsOk());

    PageListenerList listeners;
    // The collector gets a bare pointer to `log_`, which therefore has to outlive the browser
    // object that owns the listener.
    listeners.push_back(std::make_unique<BrowserLogCollector>(&log_));
    // Emulating a phone makes the page client send the device metrics override that the second
    // test counts.
    MobileDevice phone;
    phone.device_metrics = DeviceMetrics{360, 640, 2.0, true, true};
    browser_ = std::make_unique<RemoteBrowser>(
        BrowserInfo(), std::set<WindowType>(), std::move(client),
        std::move(listeners), phone, "normal", false, false);
  }

  void TearDown() override {
    // The pipe's end makes the stand-in quit; the peer reaps it.
    browser_.reset();
  }

  // The tab's active page.
  WebView* FirstPage() {
    std::string tab;
    CommandStatus status = browser_->FirstTabViewId(&tab, true);
    EXPECT_TRUE(status.IsOk()) << status.message();
    WebView* page = nullptr;
    // Waits, because a tab can be listed before its page has attached.
    status = browser_->ActiveViewById(tab, &page, true);
    EXPECT_TRUE(status.IsOk()) << status.message();
    return page;
  }

  // How often the stand-in received `method` so far.
  int Received(const std::string& method) {
    std::string text;
    // An unreadable log gives -1 rather than 0, so it fails a check for at least one call and
    // can't pass for a method never sent.
    if (!base::ReadFileToString(command_log_, &text))
      return -1;
    int count = 0;
    // The closing quote keeps a method from matching longer names that begin with it. The match
    // also relies on the log having no space after the colon.
    const std::string needle = "\"method\":\"" + method + "\"";
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
      ++count;
    }
    return count;
  }

  // Members are destroyed in reverse order, so the executor outlasts everything declared below it.
  base::ThreadTaskExecutor executor_;
  base::ScopedTempDir profile_;
  base::FilePath command_log_;
  base::PeerProcessForTesting peer_;
  ClientLogBuffer log_{"browser", LogLevel::kAll};
  std::unique_ptr<RemoteBrowser> browser_;
};

TEST_F(BrowserStandinTest, TabsWindowsAndHiddenTargets) {
  WebView* page = FirstPage();
  ASSERT_NE(nullptr, page);
  EXPECT_FALSE(page->IsTab());
  WebView* again = nullptr;
  ASSERT_TRUE(browser_->ViewById(page->IdText(), &again).IsOk());
  EXPECT_EQ(page, again);
  const std::string first = page->IdText();

  std::string window;
  CommandStatus status = browser_->OpenWindow(first, false, true, true, &window);
  ASSERT_TRUE(status.IsOk()) << status.message();
  std::string hidden;
  status = browser_->OpenHiddenTarget(first, true, &hidden);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_NE(window, hidden);
  std::vector<std::string> ids;
  ASSERT_TRUE(browser_->ListViewIds(&ids, true).IsOk());
  // The first tab, the new window and the hidden target.
  EXPECT_EQ(3u, ids.size());

  // Closing takes the tab, whose handle the page's id stands for.
  for (const std::string& id : {window, hidden}) {
    WebView* opened = nullptr;
    ASSERT_TRUE(browser_->ViewById(id, &opened).IsOk());
    std::string tab = opened->OwningTabId();
    // An empty owner means no tab holds this view, so its own id is closed instead.
    status = browser_->CloseView(tab.empty() ? id : tab);
    ASSERT_TRUE(status.IsOk()) << status.message();
  }
  ASSERT_TRUE(browser_->ListViewIds(&ids, true).IsOk());
  // The same vector held three ids before, so this also shows that listing replaces its contents.
  EXPECT_EQ(1u, ids.size());
  EXPECT_TRUE(browser_->ViewById(first, &again).IsOk());
}

TEST_F(BrowserStandinTest, OverridesOutliveNavigationsAndConsoleIsLogged) {
  WebView* page = FirstPage();
  ASSERT_NE(nullptr, page);
  NetworkConditions conditions;
  conditions.latency = 5;
  conditions.download_throughput = 5000;
  conditions.upload_throughput = 5000;
  ASSERT_TRUE(page->ApplyNetworkThrottle(conditions).IsOk());
  // Baselines are taken after the overrides were first sent, so a higher count after navigating
  // proves that they were sent again.
  const int metrics = Received("Emulation.setDeviceMetricsOverride");
  const int network = Received("Network.emulateNetworkConditions");
  EXPECT_GE(metrics, 1);
  EXPECT_GE(network, 1);

  // One deadline spans both the navigation and the wait for it to finish.
  Deadline deadline(kWait);
  ASSERT_TRUE(page->Navigate("data:text/html,<p>x</p>", deadline).IsOk());
  CommandStatus status = page->AwaitPendingNavigations("", deadline, true);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_GT(Received("Emulation.setDeviceMetricsOverride"), metrics);
  EXPECT_GT(Received("Network.emulateNetworkConditions"), network);

  std::unique_ptr<base::Value> value;
  // The trailing `1` gives the script a plain number as its result, since console.warn itself
  // returns undefined.
  status = page->EvalScript("", "console.warn('watch', 42); 1", false, &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  // Console messages arrive as events, apart from the script's reply, so pending ones are handled
  // before the buffer is read.
  ASSERT_TRUE(page->PumpPendingEvents().IsOk());
  base::ListValue entries = log_.GetAndClearEntries();
  bool found = false;
  for (const base::Value& entry : entries) {
    const base::DictValue& dict = base::ValueGetDict(entry);
    const std::string* message = base::DictFindString(dict, "message");
    // Both arguments are searched for separately, so the test doesn't depend on how the message
    // joins them or what surrounds them.
    if (message && message->find("watch") != std::string::npos &&
        message->find("42") != std::string::npos) {
      found = true;
      EXPECT_EQ("WARNING", *base::DictFindString(dict, "level"));
      EXPECT_EQ("console-api", *base::DictFindString(dict, "source"));
    }
  }
  // Without this check, a log lacking the message would pass, as the loop would compare nothing.
  EXPECT_TRUE(found) << entries.size() << " entries";
}

}  // namespace
}  // namespace webdriver
