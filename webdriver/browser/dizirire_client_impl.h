// DizIrireClientImpl: the protocol client. Clients form a two-level tree:
// a root owns the channel to the browser; each child stands for one
// flattened target session on the root's channel and sends and receives
// through it. Command ids come from one counter kept by the root.
//
// Listeners are never called from the place that causes a notice: the
// client fills a pending-notice list and drains it, and every pump drains
// the pending lists before it reads the next message, so each event and
// reply reaches all listeners, in order, before the next message is
// handled.
//
// Nothing here is locked: a client tree lives on the session thread. The
// channel is the only object shared with other threads.

#ifndef WEBDRIVER_BROWSER_DIZIRIRE_CLIENT_IMPL_H_
#define WEBDRIVER_BROWSER_DIZIRIRE_CLIENT_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

enum class PendingCommandState : int32_t {
  Waiting = 0,
  // A JavaScript dialog opened before the reply.
  Blocked = 1,
  // Its reply, when it comes, is dropped.
  Ignored = 2,
  Received = 3,
};

struct PendingCommand {
  PendingCommandState state = PendingCommandState::Waiting;
  std::string method;
  InspectorCommandResponse reply;
  Deadline deadline;
};

// Maps the JSON text of a protocol "error" object to a status.
CommandStatus ProtocolErrorToStatus(const std::string& error_text);

class DizIrireClientImpl : public DizIrireClient {
 public:
  // The saved-globals script every page gets before its own scripts run.
  static const char kSavedGlobalsScript[];

  DizIrireClientImpl(std::string id, std::string session_id, bool tab_root);
  ~DizIrireClientImpl() override;

  // Makes this null client a root over `channel`, which must be open.
  CommandStatus AttachChannel(std::unique_ptr<SyncWebSocket> channel);
  void SetPageRoot(bool page_root) { page_root_ = page_root; }
  // Another name for SetPageRoot(true).
  void SetIsPageRoot() { SetPageRoot(true); }

  // DizIrireClient:
  const std::string& IdText() const override;
  const std::string& FlatSessionId() const override;
  const std::string& TunnelSessionId() const override;
  CommandStatus BindTunnelSession(std::string session_id) override;
  CommandStatus InjectBidiMapper(const std::string& mapper_script,
                                 bool inherit_permissions) override;
  bool HasCrashed() const override;
  bool IsNull() const override;
  bool HasLiveConnection() override;
  CommandStatus PostBidiOverChannel(const base::DictValue& message) override;
  CommandStatus PostBidiOverChannel(base::DictValue&& message) override;
  CommandStatus IssueCommand(const std::string& method,
                             const base::DictValue& params) override;
  CommandStatus IssueCommandForSocketClient(const std::string& method,
                                            const base::DictValue& params,
                                            int client_command_id) override;
  CommandStatus IssueCommandWithDeadline(const std::string& method,
                                         const base::DictValue& params,
                                         const Deadline* deadline) override;
  CommandStatus IssueCommandNoWait(const std::string& method,
                                   const base::DictValue& params) override;
  CommandStatus IssueCommandForResult(const std::string& method,
                                      const base::DictValue& params,
                                      base::DictValue* result) override;
  CommandStatus IssueCommandForResultWithDeadline(
      const std::string& method, const base::DictValue& params,
      const Deadline* deadline, base::DictValue* result) override;
  CommandStatus IssueCommandTextForResultWithDeadline(
      const std::string& method, std::span<const std::string_view> params_json,
      const Deadline* deadline, base::DictValue* result) override;
  CommandStatus IssueCommandDiscardReply(
      const std::string& method, const base::DictValue& params) override;
  void AddListener(DizIrireEventListener* listener) override;
  void DropListener(DizIrireEventListener* listener) override;
  CommandStatus PumpUntil(const PumpCondition& condition,
                          const Deadline& deadline) override;
  CommandStatus PumpPendingEvents() override;
  void SetWaitInterlude(base::ReusableClosure interlude) override;
  void MarkUnattached() override;
  void SetOwningView(WebView* view) override;
  WebView* OwningView() const override;
  DizIrireClient* ParentClient() const override;
  bool IsPageRoot() const override;
  bool IsTabRoot() const override;
  CommandStatus WriteRaw(std::span<const std::string_view> pieces) override;
  bool HasQueuedMessage() override;
  CommandStatus AttachToParent(DizIrireClient* parent) override;
  void AddChildSession(const std::string& session_id,
                       DizIrireClient* child) override;
  bool RemoveChildSession(const std::string& session_id) override;
  CommandStatus OnTransportReady() override;
  CommandStatus DispatchEvent(const InspectorEvent& event) override;
  CommandStatus DispatchReply(InspectorCommandResponse&& reply) override;
  int PeekCommandId() const override;
  int TakeCommandId() override;
  // Starts the root's counter at `id` (positive), to reach its wrap.
  void SetNextCommandIdForTesting(int id) { next_command_id_ = id; }
  CommandStatus PumpOneMessage(int expected_id, bool log_timeouts,
                               const Deadline& deadline,
                               DizIrireClient* caller) override;
  bool HasOpenDialog() const override;
  bool AutoAcceptsBeforeunload() const override;
  void SetAutoAcceptBeforeunload(bool accept) override;
  CommandStatus OpenDialogText(std::string* text) override;
  CommandStatus OpenDialogType(std::string* type) override;
  CommandStatus AnswerDialog(
      bool accept, const std::optional<std::string>& prompt_text) override;

 private:
  using ListenerList = std::vector<DizIrireEventListener*>;

  // How one command is sent; the defaults send it, wait for its reply
  // without a deadline of the caller's and drop the result.
  struct ProtocolCommandOptions {
    // Receives the reply's result when not null.
    base::DictValue* result = nullptr;
    // Whether a reply is registered for the command at all.
    bool expect_reply = true;
    // Whether the call waits for the reply (it needs expect_reply).
    bool wait = true;
    // The caller's own id for the command; 0 takes a fresh one.
    int client_command_id = 0;
    // Bounds the wait when not null.
    const Deadline* deadline = nullptr;
    // The params as JSON text in pieces, used instead of the params tree
    // when not null.
    const std::span<const std::string_view>* params_json = nullptr;
    // Whether a command sent while a dialog is open is followed by the
    // check for commands the dialog holds up. Off for the check itself.
    bool check_dialog_block = true;
  };

  // Every issuing operation ends here.
  CommandStatus SendProtocolCommand(const std::string& method,
                                    const base::DictValue& params,
                                    const std::string& session_id,
                                    const ProtocolCommandOptions& options);
  // Rewrites `command` into the mapper's wrapper for tunnelled commands.
  CommandStatus WrapForTunnel(base::DictValue* command);
  CommandStatus PostBidiMessage(const std::string& channel,
                                base::DictValue message);
  CommandStatus HandleInboundMessage(const std::string& text,
                                     DizIrireClient* caller);
  DizIrireClient* FindClientForSession(const std::string& session_id);
  // The channel's next message, in slices with the wait interlude between
  // them when there is one.
  [[nodiscard]] ReceiveStatus ReceiveWithInterludes(std::string* text,
                                                    const Deadline& deadline);
  void RunWaitInterlude();
  DizIrireClient* RootClient();

  CommandStatus NotifyConnectListeners();
  CommandStatus NotifyEventListeners();
  CommandStatus NotifyReplyListeners();

  CommandStatus RecordDialogOpening(const base::DictValue& params);
  // Marks the waiting commands that an open dialog holds up. The check is a
  // round trip of its own, bounded by a few seconds and by `deadline` when
  // given.
  CommandStatus DetectBlockedCommands(const Deadline* deadline);
  CommandStatus ConfigureTabRemoteEnd();
  CommandStatus ConfigurePageRemoteEnd();

  std::unique_ptr<SyncWebSocket> channel_;
  WebView* owning_view_ = nullptr;
  const std::string session_id_;
  std::string tunnel_session_id_;
  DizIrireClient* parent_ = nullptr;
  std::map<std::string, DizIrireClient*> children_;
  bool crashed_ = false;
  bool detached_ = false;
  const std::string id_;
  ListenerList listeners_;
  ListenerList pending_connect_notices_;
  ListenerList pending_event_notices_;
  const InspectorEvent* current_event_ = nullptr;
  ListenerList pending_reply_notices_;
  std::shared_ptr<PendingCommand> current_reply_;
  std::map<int32_t, std::shared_ptr<PendingCommand>> pending_commands_;
  int32_t next_command_id_ = 1;
  bool page_root_ = false;
  std::vector<std::string> dialog_messages_;
  std::vector<std::string> dialog_types_;
  std::string default_prompt_text_;
  const bool tab_root_;
  bool auto_accept_beforeunload_ = false;
  base::ReusableClosure wait_interlude_;
  bool in_wait_interlude_ = false;
  base::WeakHandleFactory<DizIrireClientImpl> weak_factory_{this};
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DIZIRIRE_CLIENT_IMPL_H_
