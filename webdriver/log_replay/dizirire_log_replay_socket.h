// DizIrireLogReplaySocket: a SyncWebSocket that plays a recorded server log
// back in place of a browser. It rebuilds the browser's replies and events
// from the recorded protocol lines, in log order, and ignores what is sent
// except for the command ids: a recorded reply counts as arrived only once
// a command with its id (or a later one) has been sent.

#ifndef WEBDRIVER_LOG_REPLAY_DIZIRIRE_LOG_REPLAY_SOCKET_H_
#define WEBDRIVER_LOG_REPLAY_DIZIRIRE_LOG_REPLAY_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "webdriver/log_replay/dizirire_log_reader.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

// The message a recorded reply or event stands for. A reply recorded as an
// error (LogEntry::error_reply) is rebuilt with its payload as "error",
// any other with it as "result", whatever the payload holds.
std::string RebuildReplayMessage(const LogEntry& entry);

class DizIrireLogReplaySocket : public SyncWebSocket {
 public:
  explicit DizIrireLogReplaySocket(const base::FilePath& log_path);
  ~DizIrireLogReplaySocket() override;

  // SyncWebSocket:
  void SetOwnerId(const std::string& id) override;
  bool IsOpen() override;
  [[nodiscard]] bool Connect(const url::CanonicalURL& url) override;
  [[nodiscard]] bool Send(const std::string& message) override;
  // Never TimedOut; Disconnected before an owner id is set and once the log
  // has nothing more to deliver.
  [[nodiscard]] ReceiveStatus ReceiveNextMessage(
      std::string* message, const Deadline& deadline) override;
  bool HasQueuedMessage() override;
  void SetWakeCallback(base::ReusableClosure callback) override;

 private:
  bool connected_ = false;
  int32_t last_sent_id_ = 0;
  DizIrireLogReader reader_;
  std::string owner_id_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_LOG_REPLAY_DIZIRIRE_LOG_REPLAY_SOCKET_H_
