/*
 * Carries a command from the calling thread to the thread of the session it names and returns the
 * reply to the caller's thread. The session id is looked up on the calling thread; a match sends
 * the command over as a task, and the outcome is posted back as a second task. An id without a
 * session is answered on the spot, with no thread change. Binding the fixed arguments ahead leaves
 * a callback that needs just the parameters, the session id and the reply.
 */
#include "webdriver/server/session_command.h"

#include <memory>
#include <utility>

#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/single_thread_task_runner.h"

namespace webdriver {

namespace {

// On the session's thread: runs the command and posts its reply back to
// the command thread.
void ExecuteSessionCommandOnSessionThread(
    const SessionCommand& command, bool w3c_standard_command,
    bool session_w3c, base::DictValue params, std::string session_id,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    CommandReplyCallback reply) {
  std::unique_ptr<base::Value> value;
  CommandStatus status;
  if (session_w3c && !w3c_standard_command) {
    // The command is refused without being run, so the reply carries this error and a null value.
    status = CommandStatus(kUnknownCommand, kNonW3cCommandInW3cMode);
  } else {
    // Session objects live on their threads once sessions are made; until
    // then a command sees none.
    status = command.Run(nullptr, params, &value);
  }
  cmd_task_runner->PostTask(
      FROM_HERE, base::BindSingleUse(std::move(reply), std::move(status),
                                     std::move(value), std::move(session_id),
                                     session_w3c));
}

}  // namespace

void ExecuteSessionCommand(SessionThreadMap* session_thread_map,
                           const char* command_name,
                           const SessionCommand& command,
                           bool w3c_standard_command,
                           bool return_ok_without_session,
                           const base::DictValue& params,
                           const std::string& session_id,
                           const CommandReplyCallback& reply) {
  (void)command_name;  // named in the session's log lines
  auto it = session_thread_map->find(session_id);
  if (it == session_thread_map->end()) {
    CommandStatus status = return_ok_without_session
                               ? CommandStatus(kOk)
                               : CommandStatus(kInvalidSessionId);
    // Runs before this function returns, unlike the posted reply below. With no session to ask for
    // its mode, the reply is told W3C.
    reply.Run(status, nullptr, session_id, true);
    return;
  }
  const SessionThreadInfo& info = *it->second;
  // The parameters are cloned since the task may run after the caller's dictionary is gone. The
  // current task runner is taken here, on the calling thread; asked for inside the task it would
  // be the session's own.
  info.task_runner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&ExecuteSessionCommandOnSessionThread, command,
                          w3c_standard_command, info.w3c(),
                          base::DictClone(params), session_id,
                          base::GetCurrentSingleThreadTaskRunner(), reply));
}

Command BindSessionCommand(SessionThreadMap* session_thread_map,
                           const char* command_name,
                           const SessionCommand& command,
                           bool w3c_standard_command,
                           bool return_ok_without_session) {
  // The map and the name are bound as plain pointers, so both must outlive the returned command.
  return base::BindReusable(&ExecuteSessionCommand, session_thread_map,
                            command_name, command, w3c_standard_command,
                            return_ok_without_session);
}

}  // namespace webdriver
