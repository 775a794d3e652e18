// Header values as the network event log may show them.

#ifndef NET_HTTP_HTTP_LOG_UTIL_H_
#define NET_HTTP_HTTP_LOG_UTIL_H_

#include <string>
#include <string_view>

#include "net/log/net_log_capture_mode.h"

namespace net {

// `value` for a log in `mode`. Unless the mode includes sensitive data,
// cookies and credentials are replaced by "[N bytes were stripped]": the
// whole value of cookie and authorization headers, and the parameters of a
// single challenge of a scheme other than Basic and Digest (whose
// parameters hold no secret).
std::string RedactHeaderForNetLog(NetLogCaptureMode mode, std::string_view name,
                                  std::string_view value);

}  // namespace net

#endif  // NET_HTTP_HTTP_LOG_UTIL_H_
