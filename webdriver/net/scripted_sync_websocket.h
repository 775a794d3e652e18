// ScriptedSyncWebSocket: an in-process SyncWebSocket for unit tests of the
// code that talks to the browser. It records every message sent and answers
// receives from a script of incoming messages, time-outs and disconnects.
// A responder, called for every sent message, can extend the script, so a
// test can answer a command under the id the client chose.
//
//   auto channel = std::make_unique<ScriptedSyncWebSocket>();
//   channel->SetResponder([](ScriptedSyncWebSocket& ch, const DictValue& c) {
//     ch.QueueReply(*DictFindInt(c, "id"), "{}");
//   });
//
// Nothing blocks: a receive with an empty script answers TimedOut at once.
// Single-threaded.

#ifndef WEBDRIVER_NET_SCRIPTED_SYNC_WEBSOCKET_H_
#define WEBDRIVER_NET_SCRIPTED_SYNC_WEBSOCKET_H_

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/values.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

class ScriptedSyncWebSocket : public SyncWebSocket {
 public:
  // Called with the channel and the parsed message (an empty dictionary
  // when the text is not a JSON object).
  using Responder =
      std::function<void(ScriptedSyncWebSocket&, const base::DictValue&)>;

  // `open` is the state before any Connect.
  explicit ScriptedSyncWebSocket(bool open = true);
  ~ScriptedSyncWebSocket() override;

  // Script entries, delivered in order.
  void QueueMessage(std::string text);
  // {"id": id, "result": result_json} (+ "sessionId" when not empty).
  void QueueReply(int id, const std::string& result_json,
                  const std::string& session_id = "");
  // {"id": id, "error": error_json} (+ "sessionId").
  void QueueErrorReply(int id, const std::string& error_json,
                       const std::string& session_id = "");
  // {"method": method, "params": params_json} (+ "sessionId").
  void QueueEvent(const std::string& method, const std::string& params_json,
                  const std::string& session_id = "");
  // The next receive answers TimedOut / Disconnected. A disconnect also
  // closes the channel.
  void QueueTimeout();
  void QueueDisconnect();

  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  // Sends fail (false) from now on, without closing.
  void SetSendFails(bool fails) { send_fails_ = fails; }
  void SetConnectResult(bool result) { connect_result_ = result; }
  void Close() { open_ = false; }

  // What the channel saw.
  const std::vector<std::string>& sent() const { return sent_; }
  // The sent message `index` parsed; an empty dictionary when it is not a
  // JSON object or the index is out of range.
  base::DictValue SentCommand(size_t index) const;
  // The methods of every sent command, in order.
  std::vector<std::string> SentMethods() const;
  const std::string& owner_id() const { return owner_id_; }
  int receive_count() const { return receive_count_; }
  size_t script_size() const { return script_.size(); }
  const base::ReusableClosure& wake_callback() const { return wake_callback_; }

  // SyncWebSocket:
  void SetOwnerId(const std::string& id) override;
  bool IsOpen() override;
  [[nodiscard]] bool Connect(const url::CanonicalURL& url) override;
  [[nodiscard]] bool Send(const std::string& message) override;
  [[nodiscard]] ReceiveStatus ReceiveNextMessage(
      std::string* message, const Deadline& deadline) override;
  bool HasQueuedMessage() override;
  void SetWakeCallback(base::ReusableClosure callback) override;

 private:
  struct Entry {
    ReceiveStatus status;
    std::string text;
  };

  bool open_;
  bool send_fails_ = false;
  bool connect_result_ = true;
  std::deque<Entry> script_;
  std::vector<std::string> sent_;
  std::string owner_id_;
  int receive_count_ = 0;
  Responder responder_;
  base::ReusableClosure wake_callback_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_SCRIPTED_SYNC_WEBSOCKET_H_
