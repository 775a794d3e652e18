// Conversions between HTTP/1-shaped requests and responses and HTTP/2
// header blocks with pseudo-header fields.

#ifndef NET_SPDY_SPDY_HTTP_UTILS_H_
#define NET_SPDY_SPDY_HTTP_UTILS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/feature_list.h"
#include "net/base/net_errors.h"
#include "net/base/request_priority.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/spdy/spdy_log_util.h"
#include "net/spdy/spdy_protocol.h"
#include "url/canonical_url.h"

namespace net {

// Off: a response is built by parsing an HTTP/1-shaped text of the block;
// on: header by header, without the text.
extern const base::Feature kSpdyHeadersToHttpResponseUseBuilder;

// Needs ":status"; "location" may repeat only with one value. Replaces
// the response's headers and marks it fetched over HTTP/2; on failure
// `response` is left as it was.
[[nodiscard]] NetError Http2HeadersToResponse(const Http2HeaderBlock& headers,
                                              HttpResponseInfo* response);

// ":method", ":authority", ":scheme" and ":path" (CONNECT: ":method" and
// ":authority" with the port only), the request headers lower-cased
// without the connection-specific ones, and "priority" when `priority` is
// given and not the default.
void RequestToHttp2Headers(const HttpRequestInfo& info,
                           std::optional<NetRequestPriority> priority,
                           const HttpRequestHeaders& request_headers,
                           Http2HeaderBlock* headers);

// A CONNECT with ":protocol": ":scheme", ":path", ":protocol" first, and
// ":authority" with an explicit port only.
void RequestToHttp2HeadersForExtendedConnect(
    const HttpRequestInfo& info, std::optional<NetRequestPriority> priority,
    std::string_view protocol, const HttpRequestHeaders& request_headers,
    Http2HeaderBlock* headers);

// The CONNECT that opens a WebSocket over HTTP/2.
void RequestToHttp2HeadersForWebSocket(
    const url::CanonicalURL& url, const HttpRequestHeaders& request_headers,
    Http2HeaderBlock* headers);

// The RFC 9218 field value for `priority` ("u=1, i"); empty for the
// defaults (urgency 3, not incremental).
std::string PriorityFieldValue(NetRequestPriority priority, bool incremental);

}  // namespace net

#endif  // NET_SPDY_SPDY_HTTP_UTILS_H_
