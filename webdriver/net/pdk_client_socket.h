// The client side of the debug-bridge host protocol, spoken over TCP to the
// pdk server on the loopback interface, which owns the connections to the
// attached Pelorin devices.
//
// A request is four upper-case hexadecimal digits giving the length of the
// command text, then the text. The server answers "OKAY" or "FAIL"; the
// reply to the last request of a conversation is read to the end of the
// stream, and for other than "shell:" commands carries four length digits
// before its payload. Files are pushed with the "sync:" sub-protocol:
// packets of a four-byte identifier, a 32-bit little-endian value and a
// payload.
//
// Every conversation runs on the IO thread, reports exactly once through its
// reply callback and then closes its connection.

#ifndef WEBDRIVER_NET_PDK_CLIENT_SOCKET_H_
#define WEBDRIVER_NET_PDK_CLIENT_SOCKET_H_

#include <cstdint>
#include <string>

#include "base/functional/callback.h"

namespace webdriver {

// (result, response): result 0 when the server answered "OKAY", 1 for
// "FAIL", any other answer or a reply too short, a negative net error for a
// connect, write or read failure.
using PdkReplyCallback =
    base::SingleUseCallback<void(int32_t result, const std::string& response)>;

class PdkClientSocket {
 public:
  // Longest command text a request can carry.
  static constexpr size_t kMaxCommandLength = 65535;
  // Largest chunk of file content in one DATA packet.
  static constexpr size_t kMaxSyncDataLength = 32768;
  // File mode of pushed files (octal 0600).
  static constexpr int kPushedFileMode = 0600;

  PdkClientSocket() = delete;

  // Sends the queries of `query_list` (separated by "|", empty pieces
  // dropped) one after the other on one connection to the server on
  // `port`; `callback` receives the decoded reply to the last one. No query
  // at all reports ERR_INVALID_ARGUMENT, a query longer than
  // kMaxCommandLength ERR_MSG_TOO_BIG.
  static void RunQueries(int32_t port, const std::string& query_list,
                         PdkReplyCallback callback);

  // Writes `content` to `device_path` on the device `serial`; `callback`
  // receives (0, "OKAY") or (1, "FAIL") from the server's final status
  // word, or a negative net error.
  static void PushFile(int32_t port, const std::string& serial,
                       const std::string& device_path,
                       const std::string& content, PdkReplyCallback callback);
};

// Decodes a reply read to its end: drops the status words ("OKAY", then
// "FAIL", then a doubled "OKAY") and, with `strip_length`, the four length
// digits. Returns the status (0 or 1) and stores the rest in `*payload`.
[[nodiscard]] int32_t StripReplyHeaders(std::string reply, bool strip_length,
                                        std::string* payload);

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PDK_CLIENT_SOCKET_H_
