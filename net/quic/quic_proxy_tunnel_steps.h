// The steps of a CONNECT tunnel over a QUIC stream that the stream proxy
// socket (CONNECT) and the datagram proxy socket (CONNECT-UDP) take alike:
// the net-log events around sending the request and reading the answer,
// and turning the answer's header block into a response.

#ifndef NET_QUIC_QUIC_PROXY_TUNNEL_STEPS_H_
#define NET_QUIC_QUIC_PROXY_TUNNEL_STEPS_H_

#include "net/http/http_response_info.h"
#include "net/log/sourced_net_log.h"
#include "net/spdy/spdy_protocol.h"

namespace net::quic_tunnel {

// After the request headers were handed to the stream (`result`): ends the
// send-request event, and unless the send failed begins the read-headers
// event. Returns OK for a finished send, else `result`.
[[nodiscard]] int SendRequestComplete(SourcedNetLog& net_log, int result);

// The response carried by `headers`, or ERR_QUIC_PROTOCOL_ERROR when they
// do not form one.
[[nodiscard]] int ProcessResponseHeaders(const Http2HeaderBlock& headers,
                                         HttpResponseInfo* response);

// After the answer was read (`result`): logs its headers when it was read,
// and ends the read-headers event. Returns OK for a read answer, else
// `result`.
[[nodiscard]] int ReadReplyComplete(SourcedNetLog& net_log,
                                    const HttpResponseInfo& response, int result);

}  // namespace net::quic_tunnel

#endif  // NET_QUIC_QUIC_PROXY_TUNNEL_STEPS_H_
