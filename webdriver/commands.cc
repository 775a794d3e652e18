#include "webdriver/commands.h"

#include <memory>
#include <utility>

#include "base/functional/bind.h"
#include "base/source_location.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/new_session.h"
#include "webdriver/session.h"

namespace webdriver {

void ExecuteCreateSession(SessionThreadMap* session_thread_map,
                          const Command& init_session,
                          const base::DictValue& params,
                          const std::string& host,
                          const CommandReplyCallback& reply) {
  std::string id = MakeSessionId();
  auto session = std::make_unique<Session>(id, host);
  auto thread = std::make_unique<SessionThreadInfo>(id, IsW3cRequest(params));
  if (!thread->Start()) {
    reply.Run(CommandStatus::UnknownError(
                  "failed to start a thread for the new session"),
              nullptr, "", session->w3c_compliant);
    return;
  }
  session->bidi_commands = thread->bidi_commands();
  session->start_cancelled = thread->start_cancelled();
  // The first task of the thread: the session lives there from now on. A
  // thread stopped before running it destroys the session with the task.
  thread->task_runner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SetThreadLocalSession, std::move(session)));
  (*session_thread_map)[id] = std::move(thread);
  init_session.Run(params, id, reply);
}

}  // namespace webdriver
