#ifndef WEBDRIVER_SESSION_COMMAND_H_
#define WEBDRIVER_SESSION_COMMAND_H_

// Running a session command on its session's thread.

#include <string>

#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/command.h"
#include "webdriver/session_thread_map.h"

namespace webdriver {

// The details of the refusal of a legacy command on a W3C session.
inline constexpr char kNonW3cCommandInW3cMode[] =
    "Cannot call non W3C standard command while in W3C mode";

// The name of the command that ends a session (Delete Session, and the
// BiDi session end).
inline constexpr char kQuitCommandName[] = "Quit";

// Why a stuck command's browser is ended, for the log.
enum class StuckCommandEnd { kServerShutsDown, kSessionDeleted };

// How long a quit lets a command still running on its session finish
// before it ends that command's browser.
inline constexpr base::TimeDelta kQuitGraceForRunningCommand =
    base::TimeDelta::FromSeconds(5);

// Sets the grace for the life of the object; zero queues the end at once.
class ScopedQuitGraceForTesting {
 public:
  explicit ScopedQuitGraceForTesting(base::TimeDelta grace);
  ~ScopedQuitGraceForTesting();
  ScopedQuitGraceForTesting(const ScopedQuitGraceForTesting&) = delete;
  ScopedQuitGraceForTesting& operator=(const ScopedQuitGraceForTesting&) =
      delete;

 private:
  const base::TimeDelta previous_;
};

// On a session's thread, from its BiDi queue, which the thread also runs
// between the slices of a command's wait on the browser: there it ends the
// session's browser (SIGTERM, then SIGKILL after a short grace), so that
// the wait ends with the connection and the command fails at once; the
// session's close then reaps the browser and removes its profile. Anywhere
// else (an idle thread, the quit's own waits), for a session that leaves
// its browser running, and for a browser this server did not start, it
// does nothing.
void EndBrowserOfStuckCommand(const std::string& session_id,
                              StuckCommandEnd why, bool inside_wait);

// Runs `command` for the session `session_id` on the session's thread and
// replies on the calling (command) thread with the session's reply form.
// A session id without a thread replies at once: success with no value
// when `return_ok_without_session`, else "invalid session id"; both W3C.
// A W3C session refuses commands whose `w3c_standard_command` is false.
// A kQuitCommandName command asks the session's thread to end the browser
// of a command still waiting on it kQuitGraceForRunningCommand after the
// quit arrived (EndBrowserOfStuckCommand), so that the quit is not held up
// behind a page that never answers.
void ExecuteSessionCommand(
    SessionThreadMap* session_thread_map, const char* command_name,
    const SessionCommand& command, bool w3c_standard_command,
    bool return_ok_without_session, const base::DictValue& params,
    const std::string& session_id, const CommandReplyCallback& reply);

// Like ExecuteSessionCommand, for a `reply` that may run on any thread:
// the reply of a command that leaves its session in place runs on the
// session's thread as soon as the command is done, with no stop on the
// command thread. The reply of a command that ends its session still runs
// on the command thread, just before the session is forgotten there, as
// does the reply to a session id without a thread. `params` are taken.
void ExecuteSessionCommandReplyingOnAnyThread(
    SessionThreadMap* session_thread_map, const char* command_name,
    const SessionCommand& command, bool w3c_standard_command,
    bool return_ok_without_session, base::DictValue params,
    const std::string& session_id, const CommandReplyCallback& reply);

// The Command that runs `command` through ExecuteSessionCommand.
Command BindSessionCommand(SessionThreadMap* session_thread_map,
                           const char* command_name,
                           const SessionCommand& command,
                           bool w3c_standard_command,
                           bool return_ok_without_session);

// Like ExecuteSessionCommand, for a BiDi command of the session: it goes
// through the session's BiDi command queue, so that it also runs while a
// classic command of the session waits on the browser (see
// BidiCommandQueue for the order kept). `command` must not wait on the
// browser. Run inside such a wait it neither notifies the command
// observers nor ends the session on failure: the waiting classic command
// sees a lost browser itself and ends the session as usual.
void QueueBidiSessionCommand(SessionThreadMap* session_thread_map,
                             const char* command_name,
                             const SessionCommand& command,
                             const base::DictValue& params,
                             const std::string& session_id,
                             const CommandReplyCallback& reply);

// The Command that runs `command` through QueueBidiSessionCommand.
Command BindQueuedBidiCommand(SessionThreadMap* session_thread_map,
                              const char* command_name,
                              const SessionCommand& command);

// The same for a reply that may run on any thread, as with
// ExecuteSessionCommandReplyingOnAnyThread: the reply runs on the
// session's thread as soon as the command is done (inside a classic
// command's wait too), but for the cases named there.
Command BindQueuedBidiCommandReplyingOnAnyThread(
    SessionThreadMap* session_thread_map, const char* command_name,
    const SessionCommand& command);

// Makes the browser of the calling thread's session serve the session's
// queued BiDi commands while it waits for messages.
void ServeBidiCommandsDuringWaits(Session* session);

}  // namespace webdriver

#endif  // WEBDRIVER_SESSION_COMMAND_H_
