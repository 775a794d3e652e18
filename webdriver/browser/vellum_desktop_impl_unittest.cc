#include "webdriver/browser/vellum_desktop_impl.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {
namespace {

// The temporary directories a desktop browser was given.
struct Directories {
  base::FilePath profile;
  base::FilePath extensions;
};

// A desktop browser around `process`, whose profile is a temporary
// directory of its own, so that closing it kills the process outright.
std::unique_ptr<VellumDesktopImpl> MakeDesktop(
    std::unique_ptr<DizIrireClient> client, base::Process process,
    Directories* made = nullptr, bool quit_gracefully = false) {
  RetryingTempDir profile;
  EXPECT_TRUE(profile.CreateUniqueTempDir());
  EXPECT_TRUE(base::WriteFile(profile.GetPath().Append("Local State"), "{}"));
  RetryingTempDir extensions;
  EXPECT_TRUE(extensions.CreateUniqueTempDir());
  if (made) *made = {profile.GetPath(), extensions.GetPath()};
  return std::make_unique<VellumDesktopImpl>(
      BrowserInfo(), std::set<WindowType>(), std::move(client),
      PageListenerList(), std::nullopt, "normal", std::move(process),
      base::CommandLine(), &profile, &extensions, false, false, false,
      quit_gracefully);
}

std::unique_ptr<VellumDesktopImpl> MakeDesktop(ScriptedClientForTesting* client,
                                               base::Process process,
                                               Directories* made = nullptr,
                                               bool quit_gracefully = false) {
  return MakeDesktop(client->TakeClient(), std::move(process), made,
                     quit_gracefully);
}

constexpr base::TimeDelta kChildTimeout = base::TimeDelta::FromSeconds(30);

// Starts `script` under /bin/sh and returns once the script has printed its
// first line (which `*line` gets): what it set up before is in place.
base::Process SpawnAndAwaitLine(const std::string& script,
                                base::LaunchOptions options,
                                std::string* line) {
  base::ScopedFile read_end, write_end;
  EXPECT_TRUE(base::CreatePipe(&read_end, &write_end, false));
  options.descriptor_remaps = {{write_end.Get(), 1}};
  base::Process child = base::LaunchProcess({"/bin/sh", "-c", script}, options);
  write_end.Reset();
  line->clear();
  char byte;
  while (read(read_end.Get(), &byte, 1) == 1 && byte != '\n') *line += byte;
  return child;
}

// Waits up to kChildTimeout for `pid` (any process) to end; a zombie has
// ended. Kills it and answers false when it still runs.
bool EndsInTime(base::ProcessId pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended = {fd, POLLIN, 0};
  const bool result =
      poll(&ended, 1, static_cast<int>(kChildTimeout.InMilliseconds())) == 1;
  close(fd);
  if (!result) kill(pid, SIGKILL);
  return result;
}

// Kills and reaps child `pid` at the end of a test that failed before it
// ended, so that it does not hold the test's output open.
class ReapOnExit {
 public:
  explicit ReapOnExit(base::ProcessId pid) : pid_(pid) {}
  ~ReapOnExit() {
    siginfo_t info = {};
    // Only a child not reaped yet: a reaped id may name another process.
    if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  const base::ProcessId pid_;
};

TEST(VellumDesktopImplDeathTest, ClosingWithoutAProcessSignalsNothing) {
  // kill() with a pid of 0 would end the whole process group. The check
  // runs in a child that leads a group of its own, so a fault ends only it.
  EXPECT_EXIT(
      {
        setpgid(0, 0);
        ScriptedClientForTesting client;
        std::unique_ptr<VellumDesktopImpl> desktop =
            MakeDesktop(&client, base::Process());
        _exit(desktop->Close().IsOk() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(VellumDesktopImplTest, ClosingKillsAndReapsTheBrowserProcess) {
  base::LaunchOptions options;
  base::Process child = base::LaunchProcess({"/bin/sleep", "60"}, options);
  ASSERT_TRUE(child.IsValid());
  const base::ProcessId pid = child.Pid();
  ScriptedClientForTesting client;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(child));
  ASSERT_TRUE(desktop->Close().IsOk());
  // Reaped: the id no longer names a child of this process.
  EXPECT_EQ(-1, kill(pid, 0));
}

TEST(VellumDesktopImplTest, ClosingRemovesTheDirectoriesBeforeTheObjectGoes) {
  base::Process child = base::LaunchProcess({"/bin/sleep", "60"}, {});
  ASSERT_TRUE(child.IsValid());
  ScriptedClientForTesting client;
  Directories dirs;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(child), &dirs);
  ASSERT_TRUE(base::DirectoryExists(dirs.profile));
  ASSERT_TRUE(base::DirectoryExists(dirs.extensions));
  ASSERT_TRUE(desktop->Close().IsOk());
  // The session answers its client while the object still lives.
  EXPECT_FALSE(base::PathExists(dirs.profile));
  EXPECT_FALSE(base::PathExists(dirs.extensions));
  desktop.reset();
  EXPECT_FALSE(base::PathExists(dirs.profile));
}

TEST(VellumDesktopImplTest, EndingABrowserThatIgnoresSigtermKillsIt) {
  // A browser whose page never yields: its SIGTERM handler never runs.
  std::string ready;
  base::Process child = SpawnAndAwaitLine(
      "trap '' TERM; echo ready; exec sleep 600", {}, &ready);
  ASSERT_EQ("ready", ready);
  const base::ProcessId pid = child.Pid();
  const ReapOnExit reap(pid);
  ScriptedClientForTesting client;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(child));
  desktop->SignalEnd(base::TimeDelta::FromMilliseconds(20));
  // Ended by SIGKILL and left for the close to reap.
  ASSERT_TRUE(base::AwaitExitWithoutReaping(pid, kChildTimeout));
  int raw = 0;
  ASSERT_EQ(pid, waitpid(pid, &raw, WNOHANG));
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << raw;
  EXPECT_TRUE(desktop->Close().IsOk());
}

TEST(VellumDesktopImplTest, EndingABrowserGivesItsSigtermHandlerTheGrace) {
  std::string ready;
  base::Process child = SpawnAndAwaitLine(
      "trap 'exit 7' TERM; echo ready; while :; do sleep 1; done", {}, &ready);
  ASSERT_EQ("ready", ready);
  const base::ProcessId pid = child.Pid();
  const ReapOnExit reap(pid);
  ScriptedClientForTesting client;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(child));
  desktop->SignalEnd(kChildTimeout);
  int raw = 0;
  ASSERT_EQ(pid, waitpid(pid, &raw, WNOHANG));
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 7) << raw;
  EXPECT_TRUE(desktop->Close().IsOk());
}

TEST(VellumDesktopImplTest, AGracefulCloseTheServerGaveUpOnEndsTheBrowser) {
  // Browser.close is sent, but the browser's page never lets it act on it,
  // nor on SIGTERM.
  std::string ready;
  base::Process child = SpawnAndAwaitLine(
      "trap '' TERM; echo ready; exec sleep 600", {}, &ready);
  ASSERT_EQ("ready", ready);
  const ReapOnExit reap(child.Pid());
  ScriptedClientForTesting client;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(child), nullptr, /*quit_gracefully=*/true);
  // The server shuts down and has stopped waiting for the session.
  desktop->SetGivenUpFlag(std::make_shared<const std::atomic<bool>>(true));
  const base::MonotonicTime start = base::MonotonicNow();
  ASSERT_TRUE(desktop->Close().IsOk());
  EXPECT_EQ(1u, client.CountSent("Browser.close"));
  // Killed after the short grace, well before the 10 s an orderly shut
  // down is given (and the 60 s after SIGTERM that follow).
  EXPECT_LT(base::MonotonicNow() - start, base::TimeDelta::FromSeconds(10));
}

TEST(VellumDesktopImplTest, ClosingEndsWhatAWrapperScriptStarted) {
  // The launcher starts every browser as the leader of a group of its own;
  // this one is a script whose real browser is its child.
  base::LaunchOptions options;
  options.own_process_group = true;
  std::string line;
  base::Process wrapper =
      SpawnAndAwaitLine("sleep 600 & echo $!; wait", options, &line);
  const base::ProcessId real_browser = atoi(line.c_str());
  ASSERT_GT(real_browser, 1) << line;
  ScriptedClientForTesting client;
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(&client, std::move(wrapper));
  ASSERT_TRUE(desktop->Close().IsOk());
  EXPECT_TRUE(EndsInTime(real_browser));
}

TEST(VellumDesktopImplTest, ABrowserNeverClosedLeavesItsDirectories) {
  base::Process child = base::LaunchProcess({"/bin/sleep", "60"}, {});
  ASSERT_TRUE(child.IsValid());
  ScriptedClientForTesting client;
  Directories dirs;
  MakeDesktop(&client, child, &dirs).reset();
  EXPECT_TRUE(base::DirectoryExists(dirs.profile));
  EXPECT_TRUE(base::DirectoryExists(dirs.extensions));
  EXPECT_TRUE(child.Terminate(0, true));
  RetryingTempDir cleanup;
  ASSERT_TRUE(cleanup.Set(dirs.profile));
  RetryingTempDir cleanup_extensions;
  ASSERT_TRUE(cleanup_extensions.Set(dirs.extensions));
}

// A browser with one tab, "T", whose page "P" shows "http://x/". The tab
// attaches the page when first spoken to; with `detach_page` the tab reports
// the page gone while the page is asked for its history, before the reply.
class OneTabBrowser {
 public:
  explicit OneTabBrowser(bool detach_page) : detach_page_(detach_page) {}

  std::unique_ptr<DizIrireClient> MakeClient() {
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    channel->SetResponder(
        [this](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
          Respond(ch, command);
        });
    auto client = std::make_unique<DizIrireClientImpl>("browser", "", false);
    // The scripted channel always connects.
    std::ignore = client->AttachChannel(std::move(channel));
    return client;
  }

  // The methods sent on the page's session.
  const std::vector<std::string>& page_methods() const {
    return page_methods_;
  }

 private:
  void Respond(ScriptedSyncWebSocket& ch, const base::DictValue& command) {
    const int id = base::DictFindInt(command, "id").value_or(0);
    const std::string* method = base::DictFindString(command, "method");
    const std::string* session_id = base::DictFindString(command, "sessionId");
    const std::string session = session_id ? *session_id : std::string();
    if (!method || id == 0)
      return;
    if (session == "sP")
      page_methods_.push_back(*method);
    if (*method == "Target.getTargets") {
      ch.QueueReply(id,
                    R"({"targetInfos":[{"targetId":"T","type":"tab",)"
                    R"("url":"http://x/"}]})",
                    session);
      return;
    }
    if (*method == "Target.attachToTarget") {
      ch.QueueReply(id, R"({"sessionId":"sT"})", session);
      return;
    }
    if (*method == "Runtime.evaluate" || *method == "DOM.describeNode") {
      // The page's document at the URL has loaded: the load wait's
      // questions.
      const std::string* expression =
          base::DictFindStringByPath(command, "params.expression");
      const std::string e = expression ? *expression : "";
      const char* reply =
          *method == "DOM.describeNode"
              ? R"({"node":{"baseURL":"http://x/","documentURL":"http://x/"}})"
          : e == "1"        ? R"({"result":{"type":"number","value":1}})"
          : e == "document" ? R"({"result":{"type":"object","objectId":"d"}})"
                            : R"({"result":{"type":"string","value":"complete"}})";
      ch.QueueReply(id, reply, session);
      return;
    }
    if (*method == "Page.getNavigationHistory") {
      if (detach_page_ && !page_detached_) {
        page_detached_ = true;
        ch.QueueEvent("Target.detachedFromTarget",
                      R"({"targetId":"P","sessionId":"sP"})", "sT");
      }
      ch.QueueReply(id, R"({"currentIndex":0,"entries":[{"url":"http://x/"}]})",
                    session);
      return;
    }
    ch.QueueReply(id, "{}", session);
    if (session == "sT" && !page_attached_) {
      page_attached_ = true;
      ch.QueueEvent("Target.attachedToTarget",
                    R"({"sessionId":"sP","targetInfo":{"targetId":"P",)"
                    R"("type":"page","attached":true}})",
                    "sT");
    }
  }

  const bool detach_page_;
  bool page_attached_ = false;
  bool page_detached_ = false;
  std::vector<std::string> page_methods_;
};

constexpr base::TimeDelta kPageWait = base::TimeDelta::FromMilliseconds(300);

TEST(VellumDesktopImplTest, WaitingForAPageChoosesTheOneAtTheUrl) {
  OneTabBrowser browser(/*detach_page=*/false);
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(browser.MakeClient(), base::Process());
  EXPECT_TRUE(desktop->WaitForPageToLoad("http://x", kPageWait, true).IsOk());
  EXPECT_TRUE(desktop->Close().IsOk());
}

TEST(VellumDesktopImplTest, WaitingForAPageSkipsOneThatGoesAwayWhileAsked) {
  OneTabBrowser browser(/*detach_page=*/true);
  std::unique_ptr<VellumDesktopImpl> desktop =
      MakeDesktop(browser.MakeClient(), base::Process());
  const CommandStatus status =
      desktop->WaitForPageToLoad("http://x", kPageWait, true);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ("unknown error: page could not be found: http://x",
            status.message());
  // Asked once, and never spoken to once it had gone.
  ASSERT_FALSE(browser.page_methods().empty());
  EXPECT_EQ("Page.getNavigationHistory", browser.page_methods().back());
  EXPECT_EQ(1, std::count(browser.page_methods().begin(),
                          browser.page_methods().end(),
                          "Page.getNavigationHistory"));
  EXPECT_TRUE(desktop->Close().IsOk());
}

}  // namespace
}  // namespace webdriver
