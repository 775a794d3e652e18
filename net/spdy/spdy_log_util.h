// Net-log forms of HTTP/2 header fields and GOAWAY debug data: credential
// and cookie values are stripped unless the observer asked for sensitive
// data.

#ifndef NET_SPDY_SPDY_LOG_UTIL_H_
#define NET_SPDY_SPDY_LOG_UTIL_H_

#include <string>
#include <string_view>

#include "base/values.h"
#include "net/log/net_log_capture_mode.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

// The value as a log in `mode` may show it. Cookie and authorization
// values are replaced whole; an authentication challenge keeps its scheme
// but loses its parameters unless it is basic or digest, or a list.
std::string RedactHeaderForNetLog(NetLogCaptureMode mode,
                                  std::string_view name,
                                  std::string_view value);

// {"headers": ["name: value", ...]} in block order, values redacted.
base::DictValue HttpHeaderBlockNetLogParams(const Http2HeaderBlock& block,
                                            NetLogCaptureMode mode);

// The data itself for sensitive modes, else "[N bytes were stripped]".
std::string ElideGoAwayDebugDataForNetLog(NetLogCaptureMode mode,
                                          std::string_view debug_data);

}  // namespace net

#endif  // NET_SPDY_SPDY_LOG_UTIL_H_
