// The "polled data" of a network event log: the state of a request
// context's network stack when a log stops (proxy settings, host cache,
// socket, HTTP/2, QUIC and stream pools, alternative services, the HTTP
// cache's statistics, reporting), read from the context's live objects.

#ifndef NET_URL_REQUEST_STACK_NET_LOG_NET_INFO_H_
#define NET_URL_REQUEST_STACK_NET_LOG_NET_INFO_H_

#include "base/values.h"

namespace net {

class URLRequestContextImpl;

// A new dictionary describing `context`'s network state; empty for a null
// context. Runs on the context's sequence.
base::DictValue NetLogNetInfo(const URLRequestContextImpl* context);

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_NET_LOG_NET_INFO_H_
