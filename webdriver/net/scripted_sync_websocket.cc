/*
 * Plays the browser's end of a channel from a queue. The Queue methods append entries to script_,
 * and each receive takes one from the front; Send records its text and then lets the responder
 * append more. open_ ties the two directions together: it gates Send and decides what a receive on
 * an empty script answers.
 */
#include "webdriver/net/scripted_sync_websocket.h"

#include <utility>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"

namespace webdriver {

namespace {

// Returns the member with its leading comma, so it can follow another member directly: S1 gives
// ,"sessionId":"S1" and an empty id adds nothing.
std::string SessionMember(const std::string& session_id) {
  if (session_id.empty()) return std::string();
  return ",\"sessionId\":" + base::JsonEscapeString(session_id);
}

}  // namespace

ScriptedSyncWebSocket::ScriptedSyncWebSocket(bool open) : open_(open) {}

ScriptedSyncWebSocket::~ScriptedSyncWebSocket() = default;

void ScriptedSyncWebSocket::QueueMessage(std::string text) {
  script_.push_back({ReceiveStatus::Ok, std::move(text)});
}

// result_json is spliced in unescaped, so it must be valid JSON itself: id 7 with {} and no
// session gives {"id":7,"result":{}}.
void ScriptedSyncWebSocket::QueueReply(int id, const std::string& result_json,
                                       const std::string& session_id) {
  QueueMessage("{\"id\":" + std::to_string(id) + SessionMember(session_id) +
               ",\"result\":" + result_json + "}");
}

void ScriptedSyncWebSocket::QueueErrorReply(int id,
                                            const std::string& error_json,
                                            const std::string& session_id) {
  QueueMessage("{\"id\":" + std::to_string(id) + SessionMember(session_id) +
               ",\"error\":" + error_json + "}");
}

void ScriptedSyncWebSocket::QueueEvent(const std::string& method,
                                       const std::string& params_json,
                                       const std::string& session_id) {
  QueueMessage("{\"method\":" + base::JsonEscapeString(method) +
               SessionMember(session_id) + ",\"params\":" + params_json + "}");
}

void ScriptedSyncWebSocket::QueueTimeout() {
  script_.push_back({ReceiveStatus::TimedOut, std::string()});
}

void ScriptedSyncWebSocket::QueueDisconnect() {
  script_.push_back({ReceiveStatus::Disconnected, std::string()});
}

base::DictValue ScriptedSyncWebSocket::SentCommand(size_t index) const {
  if (index >= sent_.size()) return base::DictValue();
  std::optional<base::DictValue> dict = base::JsonReadDict(sent_[index], 0);
  return dict ? std::move(*dict) : base::DictValue();
}

// Keeps one entry per sent message, so indexes match sent(); a message without a string "method"
// gives an empty entry.
std::vector<std::string> ScriptedSyncWebSocket::SentMethods() const {
  std::vector<std::string> methods;
  for (size_t i = 0; i < sent_.size(); ++i) {
    base::DictValue command = SentCommand(i);
    const std::string* method = base::DictFindString(command, "method");
    methods.push_back(method ? *method : std::string());
  }
  return methods;
}

void ScriptedSyncWebSocket::SetOwnerId(const std::string& id) {
  owner_id_ = id;
}

bool ScriptedSyncWebSocket::IsOpen() { return open_; }

// A refused connect leaves open_ as it was, so a channel constructed open stays open.
bool ScriptedSyncWebSocket::Connect(const url::CanonicalURL&) {
  if (connect_result_) open_ = true;
  return connect_result_;
}

bool ScriptedSyncWebSocket::Send(const std::string& message) {
  // A refused message is neither recorded nor shown to the responder.
  if (!open_ || send_fails_) return false;
  sent_.push_back(message);
  if (responder_) {
    std::optional<base::DictValue> command = base::JsonReadDict(message, 0);
    if (!command) command.emplace();
    // The message is already in sent_, and whatever the responder queues is in the script before
    // Send returns, ready for the next receive.
    responder_(*this, *command);
  }
  return true;
}

ReceiveStatus ScriptedSyncWebSocket::ReceiveNextMessage(std::string* message,
                                                        const Deadline&) {
  ++receive_count_;
  if (script_.empty())
    return open_ ? ReceiveStatus::TimedOut : ReceiveStatus::Disconnected;
  // Entries are delivered even when open_ is false. With "a" and a disconnect queued, the first
  // receive gives "a", the second closes the channel, and a third finds the script empty and
  // answers Disconnected again.
  Entry entry = std::move(script_.front());
  script_.pop_front();
  if (entry.status == ReceiveStatus::Disconnected) open_ = false;
  if (entry.status == ReceiveStatus::Ok) *message = std::move(entry.text);
  return entry.status;
}

bool ScriptedSyncWebSocket::HasQueuedMessage() {
  // Only the front entry counts: a time-out ahead of a message hides it until a receive has taken
  // the time-out.
  return !script_.empty() && script_.front().status == ReceiveStatus::Ok;
}

void ScriptedSyncWebSocket::SetWakeCallback(base::ReusableClosure callback) {
  // The callback is only stored; a test can run it through wake_callback().
  wake_callback_ = std::move(callback);
}

}  // namespace webdriver
