/*
 * Builds the command that opens a session by nesting two bindings: the bound "InitSession" body
 * becomes the `init_session` that ExecuteCreateSession runs as its last step.
 */
#include "webdriver/command_table.h"

#include "base/functional/bind.h"
#include "webdriver/commands.h"
#include "webdriver/new_session.h"
#include "webdriver/session_command.h"

namespace webdriver {

SessionCommand MakeInitSessionCommand(const InitSessionParams& binding) {
  return base::BindReusable(&ExecuteInitSession, binding);
}

Command MakeCreateSessionCommand(SessionThreadMap* session_thread_map,
                                 const InitSessionParams& binding) {
  // `session_thread_map` is bound as a raw pointer, so the map must outlive the command.
  return base::BindReusable(
      &ExecuteCreateSession, session_thread_map,
      BindSessionCommand(session_thread_map, "InitSession",
                         MakeInitSessionCommand(binding), true, false));
}

}  // namespace webdriver
