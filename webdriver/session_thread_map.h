#ifndef WEBDRIVER_SESSION_THREAD_MAP_H_
#define WEBDRIVER_SESSION_THREAD_MAP_H_

// Which thread serves which session. The command thread owns the map; each
// session's work runs on that session's own thread.

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/task/single_thread_task_runner.h"
#include "base/threading/thread.h"
#include "webdriver/bidi_command_queue.h"

namespace webdriver {

class SessionThreadInfo {
 public:
  // `w3c`: the session speaks W3C (true) or the legacy protocol.
  SessionThreadInfo(const std::string& name, bool w3c);
  SessionThreadInfo(const SessionThreadInfo&) = delete;
  SessionThreadInfo& operator=(const SessionThreadInfo&) = delete;
  // Stops the thread after the tasks already posted to it have run.
  ~SessionThreadInfo();

  // Starts the session's thread, with SIGPIPE ignored in the process; false
  // when the thread could not be started.
  [[nodiscard]] bool Start();

  base::TaskRunnerRef<base::SingleThreadTaskRunner> task_runner() const {
    return thread_.GetTaskRunner();
  }
  bool w3c() const { return w3c_; }
  // The session's BiDi commands; shared with the session on its thread.
  const std::shared_ptr<BidiCommandQueue>& bidi_commands() const {
    return bidi_commands_;
  }
  // Any thread: the server gives up on the session's browser start (it is
  // shutting down and the session is still busy). A start still under way
  // ends the browser it launched at its next wait and fails; a session past
  // its start is not affected.
  void CancelBrowserStart() { start_cancelled_->store(true); }
  // The flag CancelBrowserStart sets, for the session's start on its thread.
  const std::shared_ptr<std::atomic<bool>>& start_cancelled() const {
    return start_cancelled_;
  }

 private:
  base::Thread thread_;
  const bool w3c_;
  const std::shared_ptr<BidiCommandQueue> bidi_commands_ =
      std::make_shared<BidiCommandQueue>();
  const std::shared_ptr<std::atomic<bool>> start_cancelled_ =
      std::make_shared<std::atomic<bool>>(false);
};

// The session-thread record under the name the route handler's callers use.
using SessionThread = SessionThreadInfo;

// Session id to its thread, ordered by id.
using SessionThreadMap =
    std::map<std::string, std::unique_ptr<SessionThreadInfo>>;

}  // namespace webdriver

#endif  // WEBDRIVER_SESSION_THREAD_MAP_H_
