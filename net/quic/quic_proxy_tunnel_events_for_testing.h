// Test-only: the net-log events of a QUIC proxy socket's tunnel set-up, as
// the stream and datagram proxy sockets' tests compare them.

#ifndef NET_QUIC_QUIC_PROXY_TUNNEL_EVENTS_FOR_TESTING_H_
#define NET_QUIC_QUIC_PROXY_TUNNEL_EVENTS_FOR_TESTING_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"

namespace net::test {

// The tunnel's net-log events in order, as "TYPE phase" lines; an END line
// carries the event's net error when it has one.
inline std::vector<std::string> TunnelEvents(
    const RecordingNetLogObserver& observer) {
  const std::pair<NetLogEventType, const char*> kTypes[] = {
      {NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST, "send request"},
      {NetLogEventType::HTTP_TRANSACTION_SEND_TUNNEL_HEADERS, "request headers"},
      {NetLogEventType::HTTP_TRANSACTION_TUNNEL_READ_HEADERS, "read headers"},
      {NetLogEventType::HTTP_TRANSACTION_READ_TUNNEL_RESPONSE_HEADERS,
       "response headers"},
  };
  std::vector<std::string> events;
  for (const auto& entry : observer.entries) {
    for (const auto& [type, name] : kTypes) {
      if (entry.type != type) continue;
      std::string line = name;
      if (entry.phase == NetLogEventPhase::BEGIN) line += " begin";
      if (entry.phase == NetLogEventPhase::END) {
        line += " end";
        if (const std::optional<int> error =
                base::DictFindInt(entry.params, "net_error"))
          line += " " + std::to_string(*error);
      }
      events.push_back(line);
    }
  }
  return events;
}

}  // namespace net::test

#endif  // NET_QUIC_QUIC_PROXY_TUNNEL_EVENTS_FOR_TESTING_H_
