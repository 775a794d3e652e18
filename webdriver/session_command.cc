#include "webdriver/session_command.h"

#include <cstring>
#include <memory>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/task/single_thread_task_runner.h"
#include "webdriver/bidi_connection.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/protocol_log.h"
#include "webdriver/browser/vellum_desktop_impl.h"
#include "webdriver/command_log.h"
#include "webdriver/common/logging.h"
#include "webdriver/session.h"

namespace webdriver {

namespace {

// Whether the COMMAND and RESPONSE lines are written: the server's level
// test lets INFO through (for the server log or for this session's driver
// log), the session's driver log is not switched off, and this file's
// verbosity is 0 or more. The runtime's minimum severity is not asked: the
// server raises it to WARNING so that the INFO chatter of other code stays
// out of its log, and these lines are written as verbose level 0 (INFO in
// the server log), which that minimum does not hold back.
bool CommandLinesEnabled(const Session& session) {
  if (!IsVLogOn(0) || !VLOG_IS_ON(0)) return false;
  return !session.driver_log ||
         session.driver_log->min_level() != LogLevel::kOff;
}

void AppendSessionInfo(const Session& session, CommandStatus* status) {
  if (!session.browser) return;
  const BrowserInfo& info = session.browser->Info();
  status->AppendStatusDetails("Session info: " + info.browser_name + "=" +
                              info.browser_version);
}

// Closes the browser unless the session leaves it running; a failure
// lengthens `text`.
void CloseBrowserForEnd(Session* session, std::string* text) {
  if (session->detach) return;
  CommandStatus closed = session->browser->Close();
  if (closed.IsError())
    *text += ", but failed to kill browser:" + closed.message();
}

CommandStatus NotifyCommandObservers(Session* session,
                                     const std::string& command_name) {
  CommandStatus status;
  for (const std::unique_ptr<CommandObserver>& observer :
       session->command_observers) {
    status = observer->BeforeCommand(command_name);
    if (status.IsError()) break;
  }
  if (status.IsOk()) return status;
  if (!session->quit) {
    session->quit = true;
    std::string text =
        "session deleted because error encountered when notifying listeners "
        "of '" +
        command_name + "' command";
    if (session->browser) CloseBrowserForEnd(session, &text);
    status = CommandStatus::UnknownError(text, status);
  }
  AppendSessionInfo(*session, &status);
  return status;
}

// After a failed command: a crashed page or a lost browser ends the
// session; a command that closed its own window succeeded.
// `bidi_close_reason` gets the reason the session's BiDi clients are told
// when the failure ends the session because its browser is gone.
CommandStatus HandleCommandFailure(Session* session, CommandStatus status,
                                   std::string* bidi_close_reason) {
  Browser* browser = session->browser.get();
  if (!session->quit && browser->AnyViewCrashed()) {
    session->quit = true;
    std::string text = "session deleted because of page crash";
    *bidi_close_reason = text;
    CloseBrowserForEnd(session, &text);
    status = CommandStatus::UnknownError(text, status);
  } else if (status.code() == kDisconnected) {
    session->quit = true;
    std::string text =
        "session deleted as the browser has closed the connection";
    *bidi_close_reason = text;
    CloseBrowserForEnd(session, &text);
    status = CommandStatus::InvalidSessionId(text, status);
  } else if (status.code() == kTargetDetached) {
    std::vector<std::string> ids;
    CommandStatus listed = browser->ListViewIds(&ids, session->w3c_compliant);
    if (listed.IsError()) {
      status.AppendStatusDetails("failed to check if window was closed: " +
                                 listed.message());
    } else if (std::find(ids.begin(), ids.end(), session->window) ==
               ids.end()) {
      status = CommandStatus();
    }
  }
  if (status.IsError()) AppendSessionInfo(*session, &status);
  return status;
}

void LogResponse(const Session& session, const char* command_name,
                 const CommandStatus& status, const base::Value* value) {
  if (!CommandLinesEnabled(session)) return;
  std::string text;
  if (status.IsError()) {
    text = "ERROR " + WithoutUrlCredentials(status.message());
  } else if (value) {
    text = CommandResultForLog(command_name, *value);
  }
  VLOG(0) << "[" << session.id << "] RESPONSE " << command_name
            << (text.empty() ? "" : " ") << text;
}

// On the command thread.
void ReplyThenForget(CommandReplyCallback reply, CommandStatus status,
                     std::unique_ptr<base::Value> value, std::string session_id,
                     bool w3c, base::SingleUseClosure forget) {
  reply.Run(status, std::move(value), session_id, w3c);
  if (forget) std::move(forget).Run();
}

// On the session's thread: runs the command against the thread's session
// and posts its reply back to the command thread. With `reply_here` the
// reply of a command that leaves the session in place runs on this thread
// at once.
void ExecuteSessionCommandOnSessionThread(
    const char* command_name, const std::string& session_id,
    const SessionCommand& command, bool w3c_standard_command,
    bool return_ok_without_session, bool reply_here, base::DictValue params,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    CommandReplyCallback reply) {
  Session* session = GetThreadLocalSession();
  if (!session) {
    // The session ended while this command waited in the queue.
    CommandStatus status = return_ok_without_session
                               ? CommandStatus()
                               : CommandStatus::InvalidSessionId();
    if (reply_here) {
      reply.Run(status, nullptr, session_id, true);
      return;
    }
    cmd_task_runner->PostTask(
        FROM_HERE,
        base::BindSingleUse(std::move(reply), std::move(status),
                            std::unique_ptr<base::Value>(), session_id, true));
    return;
  }
  if (CommandLinesEnabled(*session)) {
    VLOG(0) << "[" << session_id << "] COMMAND " << command_name << " "
              << CommandParamsForLog(command_name, params);
  }
  CommandStatus status = NotifyCommandObservers(session, command_name);
  std::unique_ptr<base::Value> value;
  std::string bidi_close_reason;
  if (!w3c_standard_command && session->w3c_compliant) {
    status = CommandStatus::UnknownCommand(kNonW3cCommandInW3cMode);
    LogResponse(*session, command_name, status, nullptr);
  } else if (status.IsError()) {
    LOG(ERROR) << status.message();
  } else {
    status = command.Run(session, params, &value);
    if (status.IsError() && session->browser)
      status =
          HandleCommandFailure(session, std::move(status), &bidi_close_reason);
    LogResponse(*session, command_name, status, value.get());
  }
  if (reply_here && !session->quit) {
    reply.Run(status, std::move(value), session_id, session->w3c_compliant);
    return;
  }
  // A session that ends with this command is forgotten in the same task
  // that sends the reply: no request that follows the reply can find it.
  base::SingleUseClosure forget;
  if (session->quit) {
    // Its uploads go before the reply too (the browser's profile went with
    // the browser's close): once the client has the reply, nothing of the
    // session is left on disk, whatever becomes of the server.
    // What survives the retries stays behind; the reply does not wait on it.
    (void)session->temp_dir.Delete();
    forget = std::move(session->session_ended_notifier);
  }
  cmd_task_runner->PostTask(
      FROM_HERE,
      base::BindSingleUse(&ReplyThenForget, std::move(reply), std::move(status),
                          std::move(value), session_id, session->w3c_compliant,
                          std::move(forget)));
  if (session->quit) {
    // After the reply is posted, so that a BiDi client sees it before the
    // close; both travel through the command thread.
    if (!bidi_close_reason.empty())
      CloseBidiConnectionsWithError(&session->bidi_connections,
                                    bidi_close_reason);
    Terminate();
  }
}

// On the session's thread, inside a classic command's wait on the browser.
// With `reply_here` the reply runs on this thread at once.
void ExecuteBidiCommandInsideWait(
    const char* command_name, const std::string& session_id,
    const SessionCommand& command, const base::DictValue& params,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    bool reply_here, CommandReplyCallback reply) {
  Session* session = GetThreadLocalSession();
  CommandStatus status = CommandStatus::InvalidSessionId();
  std::unique_ptr<base::Value> value;
  if (session) {
    if (CommandLinesEnabled(*session)) {
      VLOG(0) << "[" << session_id << "] COMMAND " << command_name << " "
                << CommandParamsForLog(command_name, params);
    }
    status = command.Run(session, params, &value);
    if (status.IsError()) AppendSessionInfo(*session, &status);
    LogResponse(*session, command_name, status, value.get());
  }
  if (reply_here) {
    reply.Run(status, std::move(value), session_id, true);
    return;
  }
  cmd_task_runner->PostTask(
      FROM_HERE,
      base::BindSingleUse(std::move(reply), std::move(status), std::move(value),
                          session_id, true));
}

void RunQueuedBidiCommand(
    const char* command_name, const std::string& session_id,
    const SessionCommand& command, base::DictValue params,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    bool reply_here, const CommandReplyCallback& reply, bool inside_wait) {
  if (inside_wait) {
    ExecuteBidiCommandInsideWait(command_name, session_id, command, params,
                                 cmd_task_runner, reply_here, reply);
    return;
  }
  ExecuteSessionCommandOnSessionThread(command_name, session_id, command, true,
                                       false, reply_here, std::move(params),
                                       cmd_task_runner, reply);
}

void RunQueuedBidiCommands(const std::shared_ptr<BidiCommandQueue>& queue,
                           bool inside_wait) {
  queue->RunQueued(inside_wait);
}

}  // namespace

namespace {
base::TimeDelta g_quit_grace = kQuitGraceForRunningCommand;
}  // namespace

ScopedQuitGraceForTesting::ScopedQuitGraceForTesting(base::TimeDelta grace)
    : previous_(g_quit_grace) {
  g_quit_grace = grace;
}

ScopedQuitGraceForTesting::~ScopedQuitGraceForTesting() {
  g_quit_grace = previous_;
}

void EndBrowserOfStuckCommand(const std::string& session_id,
                              StuckCommandEnd why, bool inside_wait) {
  if (!inside_wait) return;
  Session* session = GetThreadLocalSession();
  if (!session || session->quit || session->detach || !session->browser) return;
  VellumDesktopImpl* desktop = nullptr;
  if (session->browser->AsDesktop(&desktop).IsError() || !desktop ||
      desktop->ProcessId() <= 0)
    return;
  LOG(WARNING) << "[" << session_id << "] Ending the browser: a command still "
               << (why == StuckCommandEnd::kSessionDeleted
                       ? "runs while the session is deleted"
                       : "runs while the server shuts down");
  // Not reaped here: the session's own close does that as it ends.
  desktop->SignalEnd(VellumDesktopImpl::kEndGrace);
}

namespace {

void AddEndOfStuckCommand(const std::shared_ptr<BidiCommandQueue>& queue,
                          const std::string& session_id) {
  queue->Add(base::BindSingleUse(&EndBrowserOfStuckCommand, session_id,
                                 StuckCommandEnd::kSessionDeleted));
}

// The end runs between the slices of a command's wait, ahead of the quit
// queued behind that command; on an idle session, or once the command is
// done and the quit has begun, it finds nothing to end. It is queued only
// after a grace, so that a command on a browser that still answers (and
// the BiDi commands sent before the quit) can finish first. The queue is
// held by reference: the session may end meanwhile.
void QueueEndOfStuckCommand(const std::shared_ptr<BidiCommandQueue>& queue,
                            const std::string& session_id) {
  if (g_quit_grace <= base::TimeDelta()) {
    AddEndOfStuckCommand(queue, session_id);
    return;
  }
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      base::SourceLocation("ExecuteSessionCommand", __FILE__, __LINE__),
      base::BindSingleUse(&AddEndOfStuckCommand, queue, session_id),
      g_quit_grace);
}

void PostSessionCommand(SessionThreadMap* session_thread_map,
                        const char* command_name, const SessionCommand& command,
                        bool w3c_standard_command,
                        bool return_ok_without_session, bool reply_here,
                        base::DictValue params, const std::string& session_id,
                        const CommandReplyCallback& reply) {
  auto it = session_thread_map->find(session_id);
  if (it == session_thread_map->end()) {
    CommandStatus status = return_ok_without_session
                               ? CommandStatus::Ok()
                               : CommandStatus::InvalidSessionId();
    reply.Run(status, nullptr, session_id, true);
    return;
  }
  if (std::strcmp(command_name, kQuitCommandName) == 0)
    QueueEndOfStuckCommand(it->second->bidi_commands(), session_id);
  it->second->task_runner()->PostTask(
      base::SourceLocation("ExecuteSessionCommand", __FILE__, __LINE__),
      base::BindSingleUse(&ExecuteSessionCommandOnSessionThread, command_name,
                          session_id, command, w3c_standard_command,
                          return_ok_without_session, reply_here,
                          std::move(params),
                          base::GetCurrentSingleThreadTaskRunner(), reply));
}

}  // namespace

void ExecuteSessionCommand(
    SessionThreadMap* session_thread_map, const char* command_name,
    const SessionCommand& command, bool w3c_standard_command,
    bool return_ok_without_session, const base::DictValue& params,
    const std::string& session_id, const CommandReplyCallback& reply) {
  PostSessionCommand(session_thread_map, command_name, command,
                     w3c_standard_command, return_ok_without_session, false,
                     base::DictClone(params), session_id, reply);
}

void ExecuteSessionCommandReplyingOnAnyThread(
    SessionThreadMap* session_thread_map, const char* command_name,
    const SessionCommand& command, bool w3c_standard_command,
    bool return_ok_without_session, base::DictValue params,
    const std::string& session_id, const CommandReplyCallback& reply) {
  PostSessionCommand(session_thread_map, command_name, command,
                     w3c_standard_command, return_ok_without_session, true,
                     std::move(params), session_id, reply);
}

namespace {

void QueueBidiCommand(SessionThreadMap* session_thread_map,
                      const char* command_name, const SessionCommand& command,
                      bool reply_here, const base::DictValue& params,
                      const std::string& session_id,
                      const CommandReplyCallback& reply) {
  auto it = session_thread_map->find(session_id);
  if (it == session_thread_map->end()) {
    reply.Run(CommandStatus::InvalidSessionId(), nullptr, session_id, true);
    return;
  }
  const std::shared_ptr<BidiCommandQueue>& queue = it->second->bidi_commands();
  queue->Add(base::BindSingleUse(&RunQueuedBidiCommand, command_name,
                                 session_id, command, base::DictClone(params),
                                 base::GetCurrentSingleThreadTaskRunner(),
                                 reply_here, reply));
  // Every command added has a task of its own behind it, and the thread
  // runs all its tasks before it stops: no command is left unanswered, even
  // when the session ends first (it is then refused).
  it->second->task_runner()->PostTask(
      FROM_HERE, base::BindSingleUse(&RunQueuedBidiCommands, queue, false));
}

}  // namespace

void QueueBidiSessionCommand(SessionThreadMap* session_thread_map,
                             const char* command_name,
                             const SessionCommand& command,
                             const base::DictValue& params,
                             const std::string& session_id,
                             const CommandReplyCallback& reply) {
  QueueBidiCommand(session_thread_map, command_name, command, false, params,
                   session_id, reply);
}

Command BindQueuedBidiCommand(SessionThreadMap* session_thread_map,
                              const char* command_name,
                              const SessionCommand& command) {
  return base::BindReusable(&QueueBidiSessionCommand, session_thread_map,
                            command_name, command);
}

Command BindQueuedBidiCommandReplyingOnAnyThread(
    SessionThreadMap* session_thread_map, const char* command_name,
    const SessionCommand& command) {
  return base::BindReusable(&QueueBidiCommand, session_thread_map,
                            command_name, command, true);
}

void ServeBidiCommandsDuringWaits(Session* session) {
  if (!session->bidi_commands || !session->browser) return;
  DizIrireClient* client = session->browser->BrowserClient();
  if (!client) return;
  client->SetWaitInterlude(
      base::BindReusable(&RunQueuedBidiCommands, session->bidi_commands, true));
}

Command BindSessionCommand(SessionThreadMap* session_thread_map,
                           const char* command_name,
                           const SessionCommand& command,
                           bool w3c_standard_command,
                           bool return_ok_without_session) {
  return base::BindReusable(&ExecuteSessionCommand, session_thread_map,
                            command_name, command, w3c_standard_command,
                            return_ok_without_session);
}

}  // namespace webdriver
