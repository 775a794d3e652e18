#include "webdriver/browser_launcher.h"

#include <errno.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/vellum_desktop_impl.h"
#include "webdriver/capabilities.h"
#include "webdriver/log_replay/channel_factory.h"
#include "base/test/peer_process_for_testing.h"
#include "webdriver/net/fetch_factory_for_testing.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/vellum_launcher.h"

namespace webdriver {
namespace {

// Counts its own destruction, so a test sees where the listeners went.
class CountedListener : public DizIrireEventListener {
 public:
  explicit CountedListener(int* destroyed) : destroyed_(destroyed) {}
  ~CountedListener() override { ++*destroyed_; }
  bool WantsConnectNotice() const override { return false; }

 private:
  int* const destroyed_;
};

// The binding the server builds, over an IO thread of the test's own.
class StartBrowserForSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road_.Start());
    binding_.context_getter = road_.getter();
    binding_.url_loader_factory = road_.factory();
    binding_.channel_factory = MakeChannelFactory(
        server_line_.line(), binding_.context_getter);
    binding_.device_manager = std::make_shared<DeviceManager>(0);
    ASSERT_TRUE(dir_.CreateUniqueTempDir("launcher"));
    capabilities_.browser_startup_timeout = base::TimeDelta::FromSeconds(60);
  }

  void TearDown() override {
    // The getter's last reference goes on the IO thread, before it stops.
    binding_ = InitSessionParams();
    int status = 0;
    EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG)) << "a browser was not reaped";
  }

  CommandStatus Start(std::unique_ptr<Browser>* browser) {
    listeners_.push_back(std::make_unique<CountedListener>(&destroyed_));
    return StartBrowserForSession(binding_, capabilities_, &listeners_,
                                  base::ReusableClosure(), true,
                                  /*start_cancelled=*/nullptr, browser);
  }

  base::ScopedCommandLineForTesting server_line_;
  base::ThreadTaskExecutor main_executor_;
  FetchFactoryForTesting road_;
  InitSessionParams binding_;
  base::ScopedTempDir dir_;
  Capabilities capabilities_;
  std::vector<std::unique_ptr<DizIrireEventListener>> listeners_;
  int destroyed_ = 0;
};

TEST_F(StartBrowserForSessionTest, FailuresAreSessionNotCreated) {
  struct Case {
    const char* binary;
    bool has_context;
    const char* text;
  } cases[] = {
      {"/nonexistent/vellum", true, "no vellum binary at /nonexistent/vellum"},
      {"/nonexistent/vellum", false, "network context cannot be null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    capabilities_.binary = base::FilePath(c.binary);
    if (!c.has_context) binding_.context_getter = {};
    std::unique_ptr<Browser> browser;
    CommandStatus status = Start(&browser);
    EXPECT_EQ(kSessionNotCreated, status.code());
    EXPECT_NE(std::string::npos, status.message().find(c.text))
        << status.message();
    EXPECT_FALSE(browser);
  }
  // The launcher took the listeners of the launch that reached it; the
  // refused one leaves them with the caller.
  EXPECT_EQ(1, destroyed_);
}

// A desktop browser launched for a session (over its port, so through the
// binding's channel factory and the IO thread), and a second session that
// attaches to it by its address.
TEST_F(StartBrowserForSessionTest, DesktopLaunchAndRemoteAttach) {
  capabilities_.binary = base::FilePath(
      base::PeerProcessForTesting::SourceRoot() +
      "/webdriver/test/standin_browser/vellum");
  std::unique_ptr<Browser> browser;
  CommandStatus status = Start(&browser);
  ASSERT_TRUE(status.IsOk()) << status.message();
  ASSERT_TRUE(browser);
  EXPECT_TRUE(listeners_.empty());
  EXPECT_EQ(0, destroyed_);  // the browser object holds them now

  VellumDesktopImpl* desktop = nullptr;
  ASSERT_TRUE(browser->AsDesktop(&desktop).IsOk());
  const base::FilePath profile = base::CommandLineGetSwitchValuePath(
      desktop->BrowserCommandLine(), "user-data-dir");
  EXPECT_TRUE(base::DirectoryExists(profile)) << profile.value();
  EXPECT_EQ(desktop->ProcessId(), browser->Info().browser_process_id);
  EXPECT_EQ(150, browser->Info().major_version);
  std::string window;
  ASSERT_TRUE(browser->FirstTabViewId(&window, true).IsOk());
  std::vector<std::string> ids;
  ASSERT_TRUE(browser->ListViewIds(&ids, true).IsOk());
  EXPECT_EQ(std::vector<std::string>{window}, ids);

  int32_t port = 0;
  ASSERT_TRUE(ReadActivePortFile(profile, &port).IsOk());
  Capabilities attach;
  attach.debugger_address = NetAddress("127.0.0.1", port);
  attach.browser_startup_timeout = base::TimeDelta::FromSeconds(60);
  std::vector<std::unique_ptr<DizIrireEventListener>> none;
  std::unique_ptr<Browser> remote;
  status = StartBrowserForSession(binding_, attach, &none,
                                  base::ReusableClosure(), true,
                                  /*start_cancelled=*/nullptr, &remote);
  ASSERT_TRUE(status.IsOk()) << status.message();
  ASSERT_TRUE(remote);
  EXPECT_EQ("unknown error: operation is unsupported with remote debugging",
            remote->AsDesktop(&desktop).message());
  std::string remote_window;
  ASSERT_TRUE(remote->FirstTabViewId(&remote_window, true).IsOk());
  EXPECT_EQ(window, remote_window);
  // Ending the attached session leaves the browser to its owner.
  EXPECT_TRUE(remote->Close().IsOk());
  remote.reset();
  ASSERT_TRUE(browser->ListViewIds(&ids, true).IsOk());

  EXPECT_TRUE(browser->Close().IsOk());
  browser.reset();
  EXPECT_EQ(1, destroyed_);
  EXPECT_FALSE(base::PathExists(profile));
}

}  // namespace
}  // namespace webdriver
