// DizIrireLogReader: reads a server log written at debug level and hands
// out its protocol entries one at a time, either the WebSocket entries
// (commands, replies and events of the debugging protocol) or the HTTP
// entries (requests to the debugging endpoint and their answers). It only
// moves forward; entries of the other protocol are consumed and lost.
//
// A line with an unreadable protocol header is logged and skipped, so one
// odd line does not end a replay.

#ifndef WEBDRIVER_LOG_REPLAY_DIZIRIRE_LOG_READER_H_
#define WEBDRIVER_LOG_REPLAY_DIZIRIRE_LOG_READER_H_

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "base/files/file_path.h"

namespace webdriver {

struct LogEntry {
  enum Kind : int32_t { kRequest = 0, kResponse = 1, kEvent = 2 };
  enum Protocol : int32_t { kHttp = 0, kWebSocket = 1 };

  int32_t kind = kRequest;
  int32_t protocol = kHttp;
  // The method name, or the URL of an HTTP request.
  std::string command_name;
  // The JSON text, or the HTTP body.
  std::string payload;
  // The command id of a WebSocket command or reply; 0 otherwise.
  int32_t id = 0;
  std::string session_id;
  // The id of the protocol client that wrote the line.
  std::string socket_id;
  // The header could not be parsed.
  bool error = false;
  // A WebSocket reply that carried an error rather than a result. The line
  // tells: a result is logged pretty-printed over several lines, an error
  // as received, on the header line.
  bool error_reply = false;
};

class DizIrireLogReader {
 public:
  // A file that cannot be opened reads like one at its end.
  explicit DizIrireLogReader(const base::FilePath& path);
  ~DizIrireLogReader();

  // The next entry of `protocol` (a put-back entry first, whatever its
  // protocol); null at the end of the file or when a payload is unreadable.
  std::unique_ptr<LogEntry> GetNext(LogEntry::Protocol protocol);
  // Makes `entry` the next one GetNext returns.
  void PutBack(std::unique_ptr<LogEntry> entry);

 private:
  // Reads the payload that starts in `rest` (the line after the header).
  [[nodiscard]] bool ReadPayload(const std::string& rest, std::string* payload);

  std::unique_ptr<LogEntry> put_back_;
  std::ifstream file_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_LOG_REPLAY_DIZIRIRE_LOG_READER_H_
