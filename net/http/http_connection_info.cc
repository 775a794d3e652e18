#include "net/http/http_connection_info.h"

#include "base/check.h"

namespace net {

HttpConnectionFamily ConnectionProtocolFamily(int32_t connection_protocol) {
  CHECK(connection_protocol >= 0 &&
        connection_protocol <= kMaxConnectionProtocol)
      << "unknown connection protocol " << connection_protocol;
  switch (connection_protocol) {
    case 0:
      return HttpConnectionFamily::kOther;
    case 1:
    case 8:
    case 9:
      return HttpConnectionFamily::kHttp1;
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
      return HttpConnectionFamily::kHttp2;
    default:
      // 5 and 10 onwards are the QUIC versions.
      return HttpConnectionFamily::kQuic;
  }
}

}  // namespace net
