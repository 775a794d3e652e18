#include "net/http/http_response_info.h"

#include "net/http/http_connection_info.h"

namespace net {

bool HttpResponseInfo::WasFetchedViaQuic() const {
  return ConnectionProtocolFamily(connection_info) ==
         HttpConnectionFamily::kQuic;
}

bool HttpResponseInfo::WasFetchedViaProxy() const {
  return proxy_chain.IsValid() && !proxy_chain.is_direct();
}

}  // namespace net
