#ifndef WEBDRIVER_SERVER_SERVER_COMMANDS_H_
#define WEBDRIVER_SERVER_SERVER_COMMANDS_H_

// The commands that belong to the server rather than to one session:
// "status", the list of sessions and quitting every session ("shutdown").
// All run on the command thread with the shape of a Command.

#include <string>

#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/command.h"
#include "webdriver/session_thread_map.h"

namespace webdriver {

// How long GetSessions and QuitAll wait for the sessions' answers.
inline constexpr int kServerCommandWaitSeconds = 10;

// The wait of a command that asks every session: how long it may take at
// most, and the runner whose clock times it (the current thread's when
// null; tests give one whose time they move).
struct SessionsWait {
  base::TimeDelta bound =
      base::TimeDelta::FromSeconds(kServerCommandWaitSeconds);
  base::TaskRunnerRef<base::SingleThreadTaskRunner> timer_runner;
};

// {"ready": true, "message": "ZiveziVerovu ready for new sessions.",
//  "build": {"version"}, "os": {"name", "version", "arch"}}; success, an
// empty session id, W3C form.
void ReplyServerStatus(const base::DictValue& params,
                       const std::string& session_id,
                       const CommandReplyCallback& reply);

// The value ReplyServerStatus replies. Nothing in it changes while the
// process runs, so it is built once and kept.
const base::Value& ServerStatusValue();

// The "build" and "os" members of the status replies.
void AddBuildAndOsInfo(base::DictValue* info);

// Runs `get_capabilities` for every session of the map, in id order, and
// replies success (legacy form) with one {"id", "capabilities"} per session
// that answered with a value within kServerCommandWaitSeconds; answers that
// come later are dropped. Other command-thread tasks keep running while it
// waits.
void ExecuteGetSessions(const Command& get_capabilities,
                        SessionThreadMap* session_thread_map,
                        const base::DictValue& params,
                        const std::string& session_id,
                        const CommandReplyCallback& reply);

// ExecuteGetSessions waiting as `wait` says.
void ExecuteGetSessionsWithin(const Command& get_capabilities,
                              SessionThreadMap* session_thread_map,
                              const SessionsWait& wait,
                              const base::DictValue& params,
                              const std::string& session_id,
                              const CommandReplyCallback& reply);

// Runs `quit` for every session of the map at once and replies success with
// no value (legacy form) when all have answered or kServerCommandWaitSeconds
// have passed; with no session it replies at once. Sessions that have not
// answered in time go on ending on their own threads.
void ExecuteQuitAll(const Command& quit, SessionThreadMap* session_thread_map,
                    const base::DictValue& params,
                    const std::string& session_id,
                    const CommandReplyCallback& reply);

// ExecuteQuitAll waiting as `wait` says; a bound of zero or less replies at
// once without asking the sessions. A session's quit waits behind the
// command its thread runs; a session that has not answered when half the
// wait has passed and whose thread is inside a command's wait on the
// browser has that browser ended (unless the session leaves it running),
// so the command fails at once, its client gets the error and the session
// ends in time. One still starting its browser gives that start up: the
// browser it launched is ended and its profile removed, and the new-session
// request fails.
void ExecuteQuitAllWithin(const Command& quit,
                          SessionThreadMap* session_thread_map,
                          const SessionsWait& wait,
                          const base::DictValue& params,
                          const std::string& session_id,
                          const CommandReplyCallback& reply);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_SERVER_COMMANDS_H_
