#include "net/quic/quic_proxy_tunnel_steps.h"

#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log_event_type.h"
#include "net/spdy/spdy_http_utils.h"

namespace net::quic_tunnel {

int SendRequestComplete(SourcedNetLog& net_log, int result) {
  net_log.EndEventWithNetErrorCode(
      NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST,
      result < 0 ? result : OK);
  if (result >= 0) result = OK;
  if (result == OK || result == ERR_IO_PENDING)
    net_log.BeginEvent(NetLogEventType::HTTP_TRANSACTION_TUNNEL_READ_HEADERS);
  return result;
}

int ProcessResponseHeaders(const Http2HeaderBlock& headers,
                           HttpResponseInfo* response) {
  if (Http2HeadersToResponse(headers, response) != OK)
    return ERR_QUIC_PROTOCOL_ERROR;
  return OK;
}

int ReadReplyComplete(SourcedNetLog& net_log,
                      const HttpResponseInfo& response, int result) {
  if (result >= 0) {
    ResponseHeadersToNetLog(
        net_log, NetLogEventType::HTTP_TRANSACTION_READ_TUNNEL_RESPONSE_HEADERS,
        *response.headers);
    result = OK;
  }
  net_log.EndEventWithNetErrorCode(
      NetLogEventType::HTTP_TRANSACTION_TUNNEL_READ_HEADERS, result);
  return result;
}

}  // namespace net::quic_tunnel
