// Whether a request that failed through one proxy chain may go on to the
// next chain of its proxy list.

#ifndef NET_HTTP_PROXY_FALLBACK_H_
#define NET_HTTP_PROXY_FALLBACK_H_

#include "net/base/proxy_chain.h"

namespace net {

// True when `error`, met on `proxy_chain`, lets the next chain be tried.
// `final_error` receives the error to report either way (an unreachable
// SOCKS destination reports ERR_ADDRESS_UNREACHABLE).
[[nodiscard]] bool ProxyFallbackDecision(const ProxyChain& proxy_chain,
                                         int error, int* final_error);

}  // namespace net

#endif  // NET_HTTP_PROXY_FALLBACK_H_
