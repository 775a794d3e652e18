#include "webdriver/server/server_commands.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/memory/weak_handle.h"
#include "base/run_loop.h"
#include "base/source_location.h"
#include "base/system/sys_info.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "components/version_info/version_info.h"
#include "webdriver/session.h"
#include "webdriver/session_command.h"

namespace webdriver {

namespace {

// Counts the answers of one server command to every session and ends the
// nested run loop when the last one has come. Lives on the waiting
// function's stack, so answers arriving after it gave up find their weak
// handle dead and are dropped.
class PendingAnswers {
 public:
  PendingAnswers(size_t count, base::RunLoop* run_loop)
      : remaining_(count), run_loop_(run_loop) {}
  PendingAnswers(const PendingAnswers&) = delete;
  PendingAnswers& operator=(const PendingAnswers&) = delete;

  // Answer of the session `session_id`; with `collect`, a value is kept as
  // {"id", "capabilities"}.
  void OnAnswer(bool collect, const CommandStatus& /*status*/,
                std::unique_ptr<base::Value> value,
                const std::string& session_id, bool /*w3c*/) {
    answered_.insert(session_id);
    if (collect && value) {
      base::DictValue entry;
      entry.SetString("id", session_id);
      entry.Set("capabilities", std::move(*value));
      answers_.AppendDict(std::move(entry));
    }
    if (remaining_ > 0 && --remaining_ == 0)
      run_loop_->Quit();
  }

  CommandReplyCallback MakeReply(bool collect) {
    return base::BindReusable(&PendingAnswers::OnAnswer,
                              weak_factory_.GetWeakHandle(), collect);
  }

  base::ListValue TakeAnswers() { return std::move(answers_); }
  base::WeakHandle<PendingAnswers> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  // Ends the browsers of the sessions in `ids` that have not answered yet
  // and whose thread is inside a command's wait (EndBrowserOfStuckCommand)
  // or still starting the browser (SessionThreadInfo::CancelBrowserStart).
  void InterruptUnanswered(SessionThreadMap* session_thread_map,
                           const std::vector<std::string>& ids);

 private:
  std::set<std::string> answered_;
  size_t remaining_;
  base::RunLoop* const run_loop_;
  base::ListValue answers_;
  base::WeakHandleFactory<PendingAnswers> weak_factory_{this};
};

void PendingAnswers::InterruptUnanswered(SessionThreadMap* session_thread_map,
                                         const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (answered_.contains(id)) continue;
    auto session = session_thread_map->find(id);
    if (session == session_thread_map->end()) continue;
    // A session still starting its browser has no command wait to end: its
    // start gives up instead, ending the browser it launched, so that the
    // new-session request fails and the session ends in time.
    session->second->CancelBrowserStart();
    session->second->bidi_commands()->Add(
        base::BindSingleUse(&EndBrowserOfStuckCommand, id,
                            StuckCommandEnd::kServerShutsDown));
  }
}

// Runs `command` for every session in id order and waits, running other
// command-thread tasks, until all have answered or `wait` is over. With
// `interrupt`, sessions still busy halfway through have their browser
// ended when that frees them (PendingAnswers::InterruptUnanswered).
base::ListValue RunForEverySession(const Command& command,
                                   SessionThreadMap* session_thread_map,
                                   const base::DictValue& params, bool collect,
                                   const SessionsWait& wait, bool interrupt,
                                   const char* wait_location) {
  base::RunLoop run_loop(base::RunLoop::Type::RUNS_NESTED_TASKS);
  PendingAnswers pending(session_thread_map->size(), &run_loop);
  // The ids first: a session may be forgotten while its command runs.
  std::vector<std::string> ids;
  for (const auto& [id, info] : *session_thread_map)
    ids.push_back(id);
  for (const std::string& id : ids)
    command.Run(params, id, pending.MakeReply(collect));
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> timer =
      wait.timer_runner ? wait.timer_runner
                        : base::GetCurrentSingleThreadTaskRunner();
  if (interrupt) {
    timer->PostDelayedTask(
        FROM_HERE,
        base::BindSingleUse(&PendingAnswers::InterruptUnanswered,
                            pending.GetWeakHandle(), session_thread_map, ids),
        wait.bound / 2);
  }
  // Traces name the wait after the command that waits.
  timer->PostDelayedTask(
      base::SourceLocation(wait_location, __FILE__, __LINE__),
      run_loop.QuitClosure(), wait.bound);
  run_loop.Run();
  return pending.TakeAnswers();
}

}  // namespace

void AddBuildAndOsInfo(base::DictValue* info) {
  base::DictValue build;
  build.SetString("version", version_info::GetVersionText());
  info->SetDict("build", std::move(build));
  base::DictValue os;
  os.SetString("name", base::GetOperatingSystemName());
  os.SetString("version", base::GetOperatingSystemRelease());
  os.SetString("arch", base::GetOperatingSystemArchitecture());
  info->SetDict("os", std::move(os));
}

const base::Value& ServerStatusValue() {
  // The system's name and version cost a system call each: built once,
  // never freed.
  static const base::Value* const status = [] {
    base::DictValue info;
    info.SetBool("ready", true);
    info.SetString("message", std::string(version_info::kProductName) +
                                  " ready for new sessions.");
    AddBuildAndOsInfo(&info);
    return base::ValueNewOnHeap(base::ValueFromDict(std::move(info))).release();
  }();
  return *status;
}

void ReplyServerStatus(const base::DictValue& /*params*/,
                       const std::string& /*session_id*/,
                       const CommandReplyCallback& reply) {
  reply.Run(CommandStatus(),
            base::ValueNewOnHeap(base::ValueClone(ServerStatusValue())),
            std::string(), true);
}

void ExecuteGetSessions(const Command& get_capabilities,
                        SessionThreadMap* session_thread_map,
                        const base::DictValue& params,
                        const std::string& session_id,
                        const CommandReplyCallback& reply) {
  ExecuteGetSessionsWithin(get_capabilities, session_thread_map,
                           SessionsWait(), params, session_id, reply);
}

void ExecuteGetSessionsWithin(const Command& get_capabilities,
                              SessionThreadMap* session_thread_map,
                              const SessionsWait& wait,
                              const base::DictValue& params,
                              const std::string& session_id,
                              const CommandReplyCallback& reply) {
  base::ListValue sessions;
  if (!session_thread_map->empty() && wait.bound > base::TimeDelta()) {
    sessions = RunForEverySession(get_capabilities, session_thread_map, params,
                                  /*collect=*/true, wait,
                                  /*interrupt=*/false, "ExecuteGetSessions");
  }
  reply.Run(CommandStatus(),
            base::ValueNewOnHeap(base::ValueFromList(std::move(sessions))),
            session_id, false);
}

void ExecuteQuitAll(const Command& quit, SessionThreadMap* session_thread_map,
                    const base::DictValue& params,
                    const std::string& session_id,
                    const CommandReplyCallback& reply) {
  ExecuteQuitAllWithin(quit, session_thread_map, SessionsWait(), params,
                       session_id, reply);
}

void ExecuteQuitAllWithin(const Command& quit,
                          SessionThreadMap* session_thread_map,
                          const SessionsWait& wait,
                          const base::DictValue& params,
                          const std::string& session_id,
                          const CommandReplyCallback& reply) {
  if (!session_thread_map->empty() && wait.bound > base::TimeDelta()) {
    RunForEverySession(quit, session_thread_map, params, /*collect=*/false,
                       wait, /*interrupt=*/true, "ExecuteQuitAll");
  }
  reply.Run(CommandStatus(), nullptr, session_id, false);
}

}  // namespace webdriver
