// DizIrireClient: how the server talks to one debugging target of the
// browser (the browser itself, a tab, a page, a frame, a worker).
//
// Everything is synchronous and runs on the session thread: a command is
// written to the channel and the calling thread then reads and dispatches
// incoming messages itself (events, replies to other commands, messages of
// other sessions) until its own reply has arrived, an error occurs or its
// deadline passes. Listeners run inside that loop and may issue commands of
// their own, which nest.

#ifndef WEBDRIVER_BROWSER_DIZIRIRE_CLIENT_H_
#define WEBDRIVER_BROWSER_DIZIRIRE_CLIENT_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/browser/inspector_message.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

class DizIrireEventListener;
class WebView;

class DizIrireClient {
 public:
  // Sets `*is_met`; a failure ends the pump with that status.
  using PumpCondition = base::ReusableCallback<CommandStatus(bool* is_met)>;

  virtual ~DizIrireClient() = default;

  // "browser" for the browser-wide client, otherwise the target id.
  virtual const std::string& IdText() const = 0;
  // The flattened session id; empty for the browser-wide client.
  virtual const std::string& FlatSessionId() const = 0;

  // The BiDi tunnel through the mapper page.
  virtual const std::string& TunnelSessionId() const = 0;
  virtual CommandStatus BindTunnelSession(std::string session_id) = 0;
  virtual CommandStatus InjectBidiMapper(const std::string& mapper_script,
                                         bool inherit_permissions) = 0;

  virtual bool HasCrashed() const = 0;
  // Neither a channel nor a parent: the client cannot send.
  virtual bool IsNull() const = 0;
  virtual bool HasLiveConnection() = 0;

  // Sends a BiDi message to the mapper without waiting for the answer.
  virtual CommandStatus PostBidiOverChannel(const base::DictValue& message) = 0;
  // The same for a message the caller no longer needs: it is not copied.
  virtual CommandStatus PostBidiOverChannel(base::DictValue&& message) = 0;

  // Commands. The waiting forms read and dispatch messages until the reply
  // arrives; without a deadline each received message renews a 600-second
  // limit.
  virtual CommandStatus IssueCommand(const std::string& method,
                                     const base::DictValue& params) = 0;
  // Sends under the caller's id (a fresh one when 0) without registering a
  // reply: for commands relayed from a WebSocket client.
  virtual CommandStatus IssueCommandForSocketClient(
      const std::string& method, const base::DictValue& params,
      int client_command_id) = 0;
  virtual CommandStatus IssueCommandWithDeadline(
      const std::string& method, const base::DictValue& params,
      const Deadline* deadline) = 0;
  // Registers no reply: one that comes is unexpected.
  virtual CommandStatus IssueCommandNoWait(const std::string& method,
                                           const base::DictValue& params) = 0;
  virtual CommandStatus IssueCommandForResult(const std::string& method,
                                              const base::DictValue& params,
                                              base::DictValue* result) = 0;
  virtual CommandStatus IssueCommandForResultWithDeadline(
      const std::string& method, const base::DictValue& params,
      const Deadline* deadline, base::DictValue* result) = 0;
  // As IssueCommandForResultWithDeadline with the params already written as
  // JSON text (an object) in pieces, whose concatenation goes into the
  // message unchanged; the pieces are sent where they lie.
  virtual CommandStatus IssueCommandTextForResultWithDeadline(
      const std::string& method, std::span<const std::string_view> params_json,
      const Deadline* deadline, base::DictValue* result) = 0;
  // Registers the reply without waiting; a later pump matches it.
  virtual CommandStatus IssueCommandDiscardReply(
      const std::string& method, const base::DictValue& params) = 0;

  virtual void AddListener(DizIrireEventListener* listener) = 0;
  virtual void DropListener(DizIrireEventListener* listener) = 0;

  // Handles messages until `condition` is met (asked only when nothing is
  // queued) or the deadline passes.
  virtual CommandStatus PumpUntil(const PumpCondition& condition,
                                  const Deadline& deadline) = 0;
  // Handles exactly the messages already queued.
  virtual CommandStatus PumpPendingEvents() = 0;
  // On the client that owns the channel: `interlude` runs before each wait
  // for a message and at least every short slice while the wait lasts, so
  // that work the thread would otherwise do only after the waiting command
  // is served meanwhile. It must not wait on the browser itself (a nested
  // run is skipped). The wait's deadline and its time-out are unchanged. An
  // empty closure removes it.
  virtual void SetWaitInterlude(base::ReusableClosure interlude) = 0;

  virtual void MarkUnattached() = 0;
  virtual void SetOwningView(WebView* view) = 0;
  virtual WebView* OwningView() const = 0;
  virtual DizIrireClient* ParentClient() const = 0;
  virtual bool IsPageRoot() const = 0;
  virtual bool IsTabRoot() const = 0;

  // Writes a message, the concatenation of `pieces`, through this client's
  // channel, else its parent's.
  virtual CommandStatus WriteRaw(std::span<const std::string_view> pieces) = 0;
  virtual bool HasQueuedMessage() = 0;

  // The client tree.
  virtual CommandStatus AttachToParent(DizIrireClient* parent) = 0;
  virtual void AddChildSession(const std::string& session_id,
                               DizIrireClient* child) = 0;
  virtual bool RemoveChildSession(const std::string& session_id) = 0;
  // Configures the remote end and tells the listeners that the client is
  // connected, then does the same for every child.
  virtual CommandStatus OnTransportReady() = 0;
  virtual CommandStatus DispatchEvent(const InspectorEvent& event) = 0;
  virtual CommandStatus DispatchReply(InspectorCommandResponse&& reply) = 0;

  // Command ids, from the root's counter.
  virtual int PeekCommandId() const = 0;
  virtual int TakeCommandId() = 0;
  // Receives and handles at most one message. `expected_id` -1 means any;
  // otherwise nothing is read once that command is no longer waiting.
  virtual CommandStatus PumpOneMessage(int expected_id, bool log_timeouts,
                                       const Deadline& deadline,
                                       DizIrireClient* caller) = 0;

  // JavaScript dialogs of the target, oldest first.
  virtual bool HasOpenDialog() const = 0;
  virtual bool AutoAcceptsBeforeunload() const = 0;
  virtual void SetAutoAcceptBeforeunload(bool accept) = 0;
  virtual CommandStatus OpenDialogText(std::string* text) = 0;
  virtual CommandStatus OpenDialogType(std::string* type) = 0;
  // `prompt_text` absent: the dialog's default prompt.
  virtual CommandStatus AnswerDialog(
      bool accept, const std::optional<std::string>& prompt_text) = 0;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DIZIRIRE_CLIENT_H_
