// What a caller asks of a bidirectional stream: the request line, its
// headers and how the stream should behave. The stream keeps a pointer to
// it from Start on; the caller keeps it alive.

#ifndef NET_HTTP_BIDIRECTIONAL_STREAM_REQUEST_INFO_H_
#define NET_HTTP_BIDIRECTIONAL_STREAM_REQUEST_INFO_H_

#include <string>

#include "base/time/time.h"
#include "net/base/request_priority.h"
#include "net/http/http_request_headers.h"
#include "net/socket/socket_tag.h"
#include "url/canonical_url.h"

namespace net {

struct BidirectionalStreamRequestInfo {
  url::CanonicalURL url;
  std::string method;
  // Lets a non-idempotent request go out in early data anyway.
  bool allow_early_data_override = false;
  NetRequestPriority priority = NetRequestPriority::LOWEST;
  SocketTag socket_tag;
  HttpRequestHeaders extra_headers;
  // The request has no body: END_STREAM goes with the headers.
  bool end_stream_on_headers = false;
  // Ask the connection for a heartbeat every `heartbeat_interval` while
  // the stream lives, so a dead peer is noticed without traffic.
  bool detect_broken_connection = false;
  base::TimeDelta heartbeat_interval;
};

}  // namespace net

#endif  // NET_HTTP_BIDIRECTIONAL_STREAM_REQUEST_INFO_H_
