#include "webdriver/log_replay/dizirire_log_replay_socket.h"

#include <optional>

#include "base/json/json_reader.h"
#include "base/values.h"

namespace webdriver {

namespace {

std::string SessionMember(const LogEntry& entry) {
  if (entry.session_id.empty()) return std::string();
  return ",\"sessionId\":\"" + entry.session_id + "\"";
}

}  // namespace

std::string RebuildReplayMessage(const LogEntry& entry) {
  if (entry.kind == LogEntry::kEvent)
    return "{\"method\":\"" + entry.command_name + "\"" + SessionMember(entry) +
           ",\"params\":" + entry.payload + "}";
  const char* member = entry.error_reply ? "error" : "result";
  return "{\"id\":" + std::to_string(entry.id) + SessionMember(entry) + ",\"" +
         member + "\":" + entry.payload + "}";
}

DizIrireLogReplaySocket::DizIrireLogReplaySocket(const base::FilePath& log_path)
    : reader_(log_path) {}

DizIrireLogReplaySocket::~DizIrireLogReplaySocket() = default;

void DizIrireLogReplaySocket::SetOwnerId(const std::string& id) { owner_id_ = id; }

bool DizIrireLogReplaySocket::IsOpen() { return connected_; }

bool DizIrireLogReplaySocket::Connect(const url::CanonicalURL&) {
  connected_ = true;
  return true;
}

bool DizIrireLogReplaySocket::Send(const std::string& message) {
  std::optional<base::DictValue> command = base::JsonReadDict(message, 0);
  if (command) {
    if (std::optional<int32_t> id = base::DictFindInt(*command, "id"))
      last_sent_id_ = *id;
  }
  return true;
}

ReceiveStatus DizIrireLogReplaySocket::ReceiveNextMessage(std::string* message,
                                                          const Deadline&) {
  if (owner_id_.empty()) return ReceiveStatus::Disconnected;
  while (std::unique_ptr<LogEntry> entry = reader_.GetNext(LogEntry::kWebSocket)) {
    if (entry->kind == LogEntry::kRequest) continue;
    *message = RebuildReplayMessage(*entry);
    return ReceiveStatus::Ok;
  }
  return ReceiveStatus::Disconnected;
}

bool DizIrireLogReplaySocket::HasQueuedMessage() {
  std::unique_ptr<LogEntry> entry = reader_.GetNext(LogEntry::kWebSocket);
  if (!entry) return false;
  const bool available =
      entry->kind == LogEntry::kEvent || last_sent_id_ >= entry->id;
  reader_.PutBack(std::move(entry));
  return available;
}

void DizIrireLogReplaySocket::SetWakeCallback(base::ReusableClosure) {}

}  // namespace webdriver
