#include "webdriver/session_command.h"

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/synchronization/waitable_event.h"
#include "base/run_loop.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/location_recording_runner_for_testing.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"
#include "webdriver/browser/vellum_desktop_impl.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

// The name of the place that posted the task the calling thread runs.
std::string CurrentTaskPoster() {
  const base::TaskRecord* task = base::TaskAnnotator::CurrentTaskForThread();
  if (!task || !task->location.function_name()) return "";
  return task->location.function_name();
}

// A command goes to its session's thread, and its reply comes back to the
// command thread, each under the step that posts it, also when the session
// has ended before the command ran.
TEST(SessionCommandTest, HopsArePostedUnderTheStepThatPostsThem) {
  base::ThreadTaskExecutor executor;
  // The command thread's runner as the command sees it: the reply's way
  // back is recorded.
  const auto recording =
      base::MakeTaskRunnerRef<base::test::LocationRecordingRunner>(
          executor.GetTaskRunner());
  base::CurrentSingleThreadRunnerScope command_thread(
      recording, base::CurrentSingleThreadRunnerScope::Override());

  SessionThreadMap sessions;
  for (const char* id : {"live", "ended"}) {
    sessions[id] = std::make_unique<SessionThreadInfo>(id, true);
    ASSERT_TRUE(sessions[id]->Start());
  }
  sessions["live"]->task_runner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SetThreadLocalSession,
                                     std::make_unique<Session>("live")));

  // Written on the session threads; read after their replies came back.
  std::vector<std::string> ran_under;
  const SessionCommand probe = base::BindReusable(
      [](std::vector<std::string>* ran_under, Session*, const base::DictValue&,
         std::unique_ptr<base::Value>*) {
        ran_under->push_back(CurrentTaskPoster());
        return CommandStatus();
      },
      &ran_under);
  for (const char* id : {"live", "ended"}) {
    SCOPED_TRACE(id);
    base::RunLoop loop;
    bool replied = false;
    const CommandReplyCallback reply = base::BindReusable(
        [](bool* replied, base::RunLoop* loop, const CommandStatus&,
           std::unique_ptr<base::Value>, const std::string&, bool) {
          *replied = true;
          loop->Quit();
        },
        &replied, &loop);
    ExecuteSessionCommand(&sessions, "Probe", probe, true, false,
                          base::DictValue(), id, reply);
    // A bound on the wait, should no reply ever come.
    executor.GetTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    loop.Run();
    ASSERT_TRUE(replied);
  }
  EXPECT_EQ(ran_under, std::vector<std::string>{"ExecuteSessionCommand"});
  EXPECT_EQ(recording->posted_from_functions(),
            (std::vector<std::string>{"ExecuteSessionCommandOnSessionThread",
                                      "ExecuteSessionCommandOnSessionThread"}));
  // The live session ends on its own thread.
  sessions["live"]->task_runner()->PostTask(FROM_HERE,
                                            base::BindSingleUse(&Terminate));
}

// What a command that waits on the browser saw, and the replies.
struct StuckCommandRun {
  bool browser_ended_inside_wait = false;
  std::optional<int> command_code;
  std::optional<int> quit_code;
};

// A command waits on the browser (it serves the session's queue as such a
// wait does, once the quit has been sent) while the session is quit.
StuckCommandRun QuitWhileACommandWaits(bool detach) {
  StuckCommandRun run;
  // The waiting command below serves the queue once: the end must be in it.
  ScopedQuitGraceForTesting no_grace{base::TimeDelta()};
  base::ThreadTaskExecutor executor;
  // The browser: ends on SIGTERM.
  base::LaunchOptions options;
  options.own_process_group = true;
  base::Process child = base::LaunchProcess({"/bin/sleep", "600"}, options);
  EXPECT_TRUE(child.IsValid());
  const base::ProcessId pid = child.Pid();
  ScriptedClientForTesting client;
  SessionThreadMap sessions;
  sessions["s"] = std::make_unique<SessionThreadInfo>("s", true);
  EXPECT_TRUE(sessions["s"]->Start());
  auto session = std::make_unique<Session>("s");
  session->detach = detach;
  session->bidi_commands = sessions["s"]->bidi_commands();
  // A profile of its own, so that the close kills the browser outright.
  RetryingTempDir profile;
  EXPECT_TRUE(profile.CreateUniqueTempDir());
  session->browser = std::make_unique<VellumDesktopImpl>(
      BrowserInfo(), std::set<WindowType>(), client.TakeClient(),
      PageListenerList(), std::nullopt, "normal", child, base::CommandLine(),
      &profile, nullptr, false, false, false, false);
  sessions["s"]->task_runner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SetThreadLocalSession, std::move(session)));

  base::WaitableEvent quit_sent;
  const SessionCommand waiting = base::BindReusable(
      [](base::WaitableEvent* quit_sent, base::ProcessId pid, bool* ended,
         Session* session, const base::DictValue&,
         std::unique_ptr<base::Value>*) {
        EXPECT_TRUE(quit_sent->TimedWait(base::TimeDelta::FromSeconds(30)));
        session->bidi_commands->RunQueued(/*inside_wait=*/true);
        *ended = base::AwaitExitWithoutReaping(pid, base::TimeDelta());
        // An ended browser is a lost connection to the waiting command.
        return *ended ? CommandStatus::Disconnected("gone") : CommandStatus();
      },
      &quit_sent, pid, &run.browser_ended_inside_wait);
  const SessionCommand quit = base::BindReusable(
      [](Session* session, const base::DictValue&,
         std::unique_ptr<base::Value>*) {
        session->quit = true;
        return session->browser->Close();
      });
  base::RunLoop loop;
  int pending = 2;
  auto reply_into = [&](std::optional<int>* code) {
    return base::BindReusable(
        [](std::optional<int>* code, int* pending, base::RunLoop* loop,
           const CommandStatus& status, std::unique_ptr<base::Value>,
           const std::string&, bool) {
          *code = status.code();
          if (--*pending == 0) loop->Quit();
        },
        code, &pending, &loop);
  };
  ExecuteSessionCommand(&sessions, "Waiting", waiting, true, false,
                        base::DictValue(), "s", reply_into(&run.command_code));
  ExecuteSessionCommand(&sessions, kQuitCommandName, quit, true, true,
                        base::DictValue(), "s", reply_into(&run.quit_code));
  quit_sent.Signal();
  executor.GetTaskRunner()->PostDelayedTask(FROM_HERE, loop.QuitClosure(),
                                            base::TimeDelta::FromSeconds(60));
  loop.Run();
  sessions.clear();
  // Reaped by the session's close either way.
  EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  return run;
}

TEST(SessionCommandTest, QuitEndsTheBrowserOfACommandStillWaitingOnIt) {
  const StuckCommandRun run = QuitWhileACommandWaits(/*detach=*/false);
  EXPECT_TRUE(run.browser_ended_inside_wait);
  // The command fails at once and ends the session; its quit finds it gone.
  EXPECT_EQ(run.command_code, kInvalidSessionId);
  EXPECT_EQ(run.quit_code, kOk);
}

TEST(SessionCommandTest, QuitLeavesADetachedSessionsBrowserToTheCommand) {
  const StuckCommandRun run = QuitWhileACommandWaits(/*detach=*/true);
  EXPECT_FALSE(run.browser_ended_inside_wait);
  EXPECT_EQ(run.command_code, kOk);
  EXPECT_EQ(run.quit_code, kOk);
}

}  // namespace
}  // namespace webdriver
