#include "webdriver/session_command.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/location_recording_runner_for_testing.h"
#include "gtest/gtest.h"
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

}  // namespace
}  // namespace webdriver
