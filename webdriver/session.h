#ifndef WEBDRIVER_SESSION_H_
#define WEBDRIVER_SESSION_H_

// One WebDriver session: everything it remembers between commands. A
// session lives on a thread of its own and is touched only there, so
// nothing in it is locked; code on that thread finds it through
// GetThreadLocalSession. Terminate is the one place where it is destroyed.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/bidi_command_queue.h"
#include "webdriver/bidi_connection.h"
#include "webdriver/browser/geolocation_pinner.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/common/command_status.h"
#include "webdriver/common/logging.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/dialog_policy.h"
#include "webdriver/input_cancel_entry.h"
#include "webdriver/screencast_recorder.h"

namespace webdriver {

// Told the name of every session command before it runs.
class CommandObserver {
 public:
  virtual ~CommandObserver() = default;
  virtual CommandStatus BeforeCommand(const std::string& command_name) = 0;
};

// An observer owned elsewhere (by the browser's listener list).
class CommandObserverRelay : public CommandObserver {
 public:
  explicit CommandObserverRelay(CommandObserver* target);
  CommandStatus BeforeCommand(const std::string& command_name) override;

 private:
  CommandObserver* const target_;
};

// One frame of the path from the top document to the current frame.
struct FramePathEntry {
  std::string parent_frame_id;
  std::string frame_id;
  // The id the client was given for the frame.
  std::string driver_frame_id;
};

struct Session {
  explicit Session(const std::string& id);
  Session(const std::string& id, const std::string& host);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // The page object of the current window (for a tab, its active page).
  CommandStatus GetTargetWindow(WebView** web_view);

  void SwitchToTopFrame();
  void SwitchToParentFrame();
  void SwitchToSubFrame(const std::string& frame_id,
                        const std::string& driver_frame_id);
  std::string GetCurrentFrameId() const;

  // Other names of the operations above, as the window and element
  // commands use them.
  CommandStatus FindCurrentPage(WebView** web_view) {
    return GetTargetWindow(web_view);
  }
  std::string CurrentFrameId() const { return GetCurrentFrameId(); }
  void PushFrame(const std::string& frame_id,
                 const std::string& driver_frame_id) {
    SwitchToSubFrame(frame_id, driver_frame_id);
  }
  void PopFrame() { SwitchToParentFrame(); }
  void ResetToTopFrame() { SwitchToTopFrame(); }

  // The logs, then the driver log.
  std::vector<ClientLogBuffer*> GetAllLogs() const;

  void AddBidiConnection(
      int32_t connection_id,
      base::ReusableCallback<void(const std::string&)> send_response,
      base::ReusableClosure close_connection);
  // Sends a message of the mapper to the BiDi connection its channel names;
  // an answer (a message with an id that is no event) settles its command.
  CommandStatus RouteMapperMessage(const base::DictValue& payload);
  // Notes a command of `connection_id` forwarded to the mapper, whose
  // answer is awaited.
  void NoteForwardedBidiCommand(int32_t connection_id,
                                const base::DictValue& command);

  const std::string id;
  bool w3c_compliant = true;
  bool web_socket_url = false;  // a BiDi session
  bool quit = false;
  bool detach = false;
  std::unique_ptr<Browser> browser;
  std::string window;
  std::string bidi_mapper_window;
  int32_t sticky_modifiers = 0;
  base::ListValue active_input_sources;
  base::DictValue input_state_table;
  // Replayed, last first, by "release actions".
  std::vector<InputCancelEntry> input_cancel_list;
  std::list<FramePathEntry> frames;
  std::unique_ptr<std::string> download_directory;
  Point mouse_position;
  int32_t pressed_mouse_button = 5;  // none
  base::TimeDelta implicit_wait;
  base::TimeDelta page_load_timeout = base::TimeDelta::FromSeconds(300);
  base::TimeDelta script_timeout = base::TimeDelta::FromSeconds(30);
  std::optional<std::string> prompt_text;
  std::unique_ptr<Geoposition> overridden_geoposition;
  std::unique_ptr<NetworkConditions> overridden_network_conditions;
  std::vector<std::unique_ptr<ClientLogBuffer>> logs;
  std::unique_ptr<ClientLogBuffer> driver_log;
  RetryingTempDir temp_dir;
  std::unique_ptr<base::DictValue> capabilities;
  // Destroyed before the browser: a relay may point at a listener the
  // browser owns.
  std::vector<std::unique_ptr<CommandObserver>> command_observers;
  bool strict_file_interactability = false;
  DialogPolicy unhandled_prompt_behavior{true};
  int32_t click_count = 0;
  base::MonotonicTime mouse_click_timestamp;
  std::string host;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner;
  // Forgets this session on the command thread: run there, with the reply
  // to the command that ended the session or after Terminate.
  base::SingleUseClosure session_ended_notifier;
  BidiConnectionList bidi_connections;
  // Commands forwarded to the mapper and not answered yet, by connection
  // and the JSON text of their ids: a session that ends because its last
  // page closed lets the mapper answer them first.
  std::multiset<std::pair<int32_t, std::string>> unanswered_bidi_commands;
  // The screencasts the mapper records, written into temp_dir.
  std::shared_ptr<ScreencastRecorder> screencasts;
  // The BiDi commands the command thread queued for this session; null for
  // a session made without a thread of its own.
  std::shared_ptr<BidiCommandQueue> bidi_commands;
  // Set by the command thread when the server gives up on this session's
  // browser start (SessionThreadInfo::CancelBrowserStart); null for a
  // session made without a thread of its own.
  std::shared_ptr<const std::atomic<bool>> start_cancelled;

 private:
  void ApplyCurrentFrame(bool top);
};

// The session the calling thread serves, or null.
Session* GetThreadLocalSession();
// Makes the calling thread serve `session`, which it then owns.
void SetThreadLocalSession(std::unique_ptr<Session> session);

// Splits "[client channel]/<connection id>/<suffix>" in place: `channel`
// keeps the client's channel, `suffix` gets "/<suffix>".
CommandStatus ParseBidiChannel(std::string* channel, int32_t* connection_id,
                               std::string* suffix);

// Sends "session.end" to the mapper page, waiting up to 20 seconds.
CommandStatus EndMapperSession(Session* session);

// The browser channel's wake-up on a BiDi session: delivers the queued
// messages and ends the session when the browser is gone or no client page
// remains.
void HandleBrowserMessages();

// Ends the session of the calling thread: closes its BiDi connections,
// posts its removal to the command thread and destroys it.
void Terminate();

}  // namespace webdriver

#endif  // WEBDRIVER_SESSION_H_
