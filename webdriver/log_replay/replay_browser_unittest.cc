#include "webdriver/log_replay/replay_browser.h"

#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/log_replay/dizirire_log_replay_socket.h"

namespace webdriver {
namespace {

// The browser-wide lines of a recorded session, up to its quit command.
constexpr char kRecordedLog[] =
    "[1734567890.300][DEBUG]: DizIrire WebSocket Event: Target.targetCreated (session_id=) browser {\n"
    "   \"targetInfo\": {\"targetId\": \"T1\", \"type\": \"page\"}\n"
    "}\n"
    "[1734567890.310][DEBUG]: DizIrire WebSocket Command: Browser.close (id=1) (session_id=) browser {\n"
    "}\n"
    "[1734567890.320][DEBUG]: DizIrire WebSocket Response: Browser.close (id=1) (session_id=) browser {\n"
    "}\n";

// The replay channel, counting what is sent over it.
class CountingReplaySocket : public SyncWebSocket {
 public:
  CountingReplaySocket(const base::FilePath& log, int* sent)
      : replay_(log), sent_(sent) {}

  void SetOwnerId(const std::string& id) override { replay_.SetOwnerId(id); }
  bool IsOpen() override { return replay_.IsOpen(); }
  bool Connect(const url::CanonicalURL& url) override {
    return replay_.Connect(url);
  }
  bool Send(const std::string& message) override {
    ++*sent_;
    return replay_.Send(message);
  }
  ReceiveStatus ReceiveNextMessage(std::string* message,
                                   const Deadline& deadline) override {
    return replay_.ReceiveNextMessage(message, deadline);
  }
  bool HasQueuedMessage() override { return replay_.HasQueuedMessage(); }
  void SetWakeCallback(base::ReusableClosure callback) override {
    replay_.SetWakeCallback(std::move(callback));
  }

 private:
  DizIrireLogReplaySocket replay_;
  int* sent_;
};

TEST(ReplayBrowserTest, QuitSendsNothingEndsNothingAndCleansUp) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir("replay_browser"));
  const base::FilePath log = temp.GetPath().Append("server.log");
  ASSERT_TRUE(base::WriteFile(log, std::string(kRecordedLog)));

  int sent = 0;
  auto socket = std::make_unique<CountingReplaySocket>(log, &sent);
  ASSERT_TRUE(socket->Connect(url::CanonicalURL("ws://localhost:1/")));
  auto client = std::make_unique<DizIrireClientImpl>("browser", "", false);
  ASSERT_TRUE(client->AttachChannel(std::move(socket)).IsOk());
  const int sent_before_close = sent;

  // A live process in the recorded browser's place: a close that fell back
  // to the desktop browser's would end it.
  base::Process stand_in = base::LaunchProcess({"sleep", "60"}, {});
  ASSERT_TRUE(stand_in.IsValid());

  RetryingTempDir user_data_dir;
  ASSERT_TRUE(user_data_dir.CreateUniqueTempDir("replay_profile"));
  const base::FilePath profile = user_data_dir.GetPath();
  RetryingTempDir extension_dir;
  base::CommandLine command_line;
  BrowserInfo info;
  info.browser_name = "Vellum";
  {
    ReplayBrowser browser(info, {}, std::move(client), PageListenerList(),
                          std::nullopt, "normal", stand_in, command_line,
                          &user_data_dir, &extension_dir, false, true, false,
                          /*quit_gracefully=*/true);
    // The owned arguments moved in.
    EXPECT_TRUE(user_data_dir.GetPath().empty());
    EXPECT_EQ("Vellum", browser.Info().browser_name);
    VellumDesktopImpl* desktop = nullptr;
    ASSERT_TRUE(browser.AsDesktop(&desktop).IsOk());
    EXPECT_EQ(&browser, desktop);

    EXPECT_TRUE(browser.Close().IsOk());
    EXPECT_EQ(sent_before_close, sent);
    EXPECT_FALSE(stand_in.WaitForExitWithTimeout(base::TimeDelta(), nullptr));
  }
  // Closed, so the temporary profile goes with the object.
  EXPECT_FALSE(base::DirectoryExists(profile));

  EXPECT_TRUE(stand_in.Terminate(0, true));
}

}  // namespace
}  // namespace webdriver
